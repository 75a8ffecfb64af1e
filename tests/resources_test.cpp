// The filter's resources: both dialog templates item by item, the preferences
// dialog's lookups by id, the progress dialog with its bar, the icon, the version
// resource and the module description.
#include "res/resources.h"

#include <gtest/gtest.h>
#include <testing.h>
#include <user/dlgtemplate.h>
#include <windows.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "statusbar/statusbar.h"

namespace {

using win16::user::DialogTemplate;

// Expected values for one control, with the position and size in dialog units. A null text means
// the wording isn't pinned: ExpectTemplate then asks just for a non-empty string, whereas ""
// demands an empty one.
struct ExpectedItem {
  int id;
  const char* className;
  DWORD style;
  int x, y, cx, cy;
  const char* text;
};

// DS_SETFONT belongs here because a template stores a point size and face name only when that bit
// is set, and ExpectTemplate checks both.
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_DLGFRAME | DS_SETFONT;
constexpr DWORD kItem = WS_CHILD | WS_VISIBLE;

// The order is part of the contract. Ids 120 and 121 each occur twice, and GetDlgItem returns the
// first match, so the check box and the OK button must come before the statics that share their
// ids.
const std::vector<ExpectedItem> kPrefItems = {
    {121, "BUTTON", kItem | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 66, 40, 14, "OK"},
    {2, "BUTTON", kItem | WS_TABSTOP | BS_PUSHBUTTON, 110, 88, 40, 14, "Cancel"},
    {120, "BUTTON", kItem | WS_TABSTOP | BS_CHECKBOX, 10, 79, 88, 12, "Invert &Colors"},
    {120, "STATIC", kItem | SS_ICON, 14, 10, 16, 16, "PCXFilter"},
    {117, "STATIC", kItem | SS_CENTER, 44, 10, 106, 8, "ZSoft\xAE Paintbrush files (*.pcx)"},
    {118, "STATIC", kItem | SS_CENTER, 44, 18, 106, 8, "Graphics Import Filter V4.0 RGB"},
    {121, "STATIC", kItem | SS_BLACKRECT, 10, 33, 140, 1, ""},
    {119, "STATIC", kItem | SS_CENTER, 10, 38, 140, 8, nullptr},
    {110, "STATIC", kItem | SS_CENTER, 10, 51, 140, 8, nullptr},
};

const std::vector<ExpectedItem> kFilterItems = {
    {-1, "STATIC", kItem | SS_CENTER, 36, 7, 84, 8, "ZSoft\xAE Paintbrush files (*.pcx)"},
    {-1, "STATIC", kItem | SS_CENTER, 26, 15, 108, 8, "Graphics Import Filter V4.0 RGB"},
    {-1, "STATIC", kItem | SS_CENTER, 10, 36, 130, 8, nullptr},
    {2, "BUTTON", kItem | WS_TABSTOP | BS_PUSHBUTTON, 58, 63, 32, 14, "Cancel"},
    {-1, "STATIC", kItem | SS_ICON, 8, 7, 16, 16, "PCXFilter"},
    {-1, "STATIC", kItem | SS_BLACKRECT, 9, 31, 130, 1, "Text"},
    {420, "Status_Bar", kItem, 15, 49, 120, 10, ""},
};

// Returns the first resource of the given type and name, or null if there is none. The comparison
// is case-sensitive, so callers pass the upper-case stored names, although the dialogs are later
// opened with mixed-case ones.
const MODULERESOURCE* Find(LPCSTR name, WORD type) {
  int count = 0;
  const MODULERESOURCE* resources = PcxResources(&count);
  for (int i = 0; i < count; ++i) {
    const MODULERESOURCE& r = resources[i];
    if (LOWORD(r.type) != type) continue;
    // Both names are tested for being integer ids before any string is built. An integer id is not
    // a pointer to text, and making a std::string from it would read a bad address.
    bool same = IS_INTRESOURCE(name) ? IS_INTRESOURCE(r.name) && LOWORD(r.name) == LOWORD(name)
                                     : !IS_INTRESOURCE(r.name) && std::string(r.name) == name;
    if (same) return &r;
  }
  return nullptr;
}

// The span borrows the resource's bytes and r is dereferenced unchecked, so callers assert that
// Find succeeded first.
std::span<const BYTE> Bytes(const MODULERESOURCE* r) {
  return {r->data, r->size};
}

// A failed ASSERT here leaves this helper, not the calling test, so the other template is still
// checked; the trace tells which one failed.
void ExpectTemplate(const char* name, std::vector<int> frame,
                    const std::vector<ExpectedItem>& items) {
  SCOPED_TRACE(name);
  const MODULERESOURCE* r = Find(name, RT_DIALOG);
  ASSERT_NE(r, nullptr);
  DialogTemplate t;
  ASSERT_TRUE(win16::user::ParseDialogTemplate(Bytes(r), &t));
  EXPECT_EQ(t.style, kDialogStyle);
  EXPECT_EQ((std::vector<int>{t.x, t.y, t.cx, t.cy}), frame);
  EXPECT_EQ(t.faceName, "Helv");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_TRUE(t.caption.empty());
  EXPECT_TRUE(t.menu.empty());
  EXPECT_TRUE(t.className.empty());
  // This has to be fatal, because the loop below indexes the parsed items by the expected count.
  ASSERT_EQ(t.items.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const ExpectedItem& e = items[i];
    const auto& item = t.items[i];
    // The cast turns an expected id of -1 into 0xFFFF, the form a 16-bit id field holds.
    EXPECT_EQ(item.id, static_cast<WORD>(e.id));
    EXPECT_EQ(item.className, e.className);
    EXPECT_EQ(item.style, e.style);
    EXPECT_EQ((std::vector<int>{item.x, item.y, item.cx, item.cy}),
              (std::vector<int>{e.x, e.y, e.cx, e.cy}));
    if (e.text)
      EXPECT_EQ(item.text, e.text);
    else
      EXPECT_FALSE(item.text.empty()) << "a copyright line";
    EXPECT_TRUE(item.creationData.empty());
  }
}

TEST(Resources, TemplatesHoldEveryControlAsSpecifiedInOrder) {
  ExpectTemplate("GETPREFDIALOG", {100, 70, 160, 110}, kPrefItems);
  ExpectTemplate("FILTERDIALOG", {100, 80, 149, 80}, kFilterItems);
}

TEST(Resources, TheDescriptionHasThreeLines) {
  std::string description = PcxModuleDescription();
  size_t first = description.find('\n');
  // If there is no newline at all, first is npos and first + 1 wraps to 0; the search then fails
  // again, so the one assertion on second covers both newlines.
  size_t second = description.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(description.substr(0, first), "ZSoft PCX Graphics Import filter.");
  EXPECT_EQ(description.substr(first + 1, second - first - 1),
            "Rel. 4.0  Win16 RGB,Interface: Aldus-1,");
  std::string third = description.substr(second + 1);
  EXPECT_FALSE(third.empty());
  EXPECT_EQ(third.find_first_of("\r\n"), std::string::npos);
}

// Reads a little-endian word without a bounds check; the caller must know that at + 1 is inside
// the span.
WORD Word(std::span<const BYTE> b, size_t at) {
  return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}
DWORD Dword(std::span<const BYTE> b, size_t at) {
  return Word(b, at) | (static_cast<DWORD>(Word(b, at + 2)) << 16);
}

TEST(Resources, TheIconIsOneThirtyTwoPixelSixteenColourImage) {
  const MODULERESOURCE* group = Find("PCXFILTER", RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  std::span<const BYTE> g = Bytes(group);
  // 20 bytes are a 6-byte directory header and one 14-byte entry. The entry's last two fields, at
  // 14 and 18, give the image's size and the id of its RT_ICON resource.
  ASSERT_EQ(g.size(), 20u);
  EXPECT_EQ((std::vector<int>{Word(g, 0), Word(g, 2), Word(g, 4)}), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ((std::vector<int>{g[6], g[7], g[8], Word(g, 10), Word(g, 12)}),
            (std::vector<int>{32, 32, 16, 1, 4}));
  const MODULERESOURCE* icon = Find(MAKEINTRESOURCE(Word(g, 18)), RT_ICON);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(Dword(g, 14), icon->size);
  std::span<const BYTE> i = Bytes(icon);
  // A 40-byte header, 16 palette entries of 4 bytes (64), 32 x 32 pixels at 4 bits (512) and a
  // 1-bit mask of the same size (128). The header's height is 64 because it counts the colour
  // image and the mask together.
  ASSERT_EQ(i.size(), 40u + 64 + 512 + 128);
  EXPECT_EQ((std::vector<DWORD>{Dword(i, 0), Dword(i, 4), Dword(i, 8), Word(i, 12), Word(i, 14)}),
            (std::vector<DWORD>{40, 32, 64, 1, 4}));
}

// A node of the parsed tree. The value is a view into the resource's data, not a copy, so it is
// valid only as long as that data.
struct VersionBlock {
  std::string key;
  std::span<const BYTE> value;
  std::vector<VersionBlock> children;
};

size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// One block of a Win16 version resource, checked to lie inside its parent.
std::optional<VersionBlock> ParseBlock(std::span<const BYTE> b, size_t at, size_t end) {
  // Ensures that the two length words can be read before they are.
  if (at + 4 > end) return std::nullopt;
  size_t length = Word(b, at), valueLength = Word(b, at + 2);
  // The minimum length covers the two words already read, and also guarantees that the child loop
  // below moves forward.
  if (length < 4 || at + length > end) return std::nullopt;
  VersionBlock block;
  size_t p = at + 4;
  while (p < at + length && b[p]) block.key.push_back(static_cast<char>(b[p++]));
  // Skips the key's NUL and the padding. For the root, the 15-character key starts at 4 and its
  // NUL is at 19, so the value starts at 20; its 52 bytes end at 72, where the first child begins.
  size_t value = Align4(p + 1);
  if (value + valueLength > at + length) return std::nullopt;
  block.value = b.subspan(value, valueLength);
  for (size_t child = Align4(value + valueLength); child < at + length;) {
    std::optional<VersionBlock> c = ParseBlock(b, child, at + length);
    if (!c) return std::nullopt;
    // A block's length leaves out the padding after it, so the next sibling is found by rounding
    // up. Offsets count from the start of the resource, which keeps the alignment right at every
    // depth.
    child = Align4(child + Word(b, child));
    block.children.push_back(*c);
  }
  return block;
}

std::string Text(std::span<const BYTE> value) {
  std::string s(value.begin(), value.end());
  EXPECT_TRUE(!s.empty() && s.back() == '\0') << "a value ends with its NUL";
  // The empty case is split off because size() - 1 would wrap; the check above reports it without
  // stopping.
  return s.empty() ? s : s.substr(0, s.size() - 1);
}

TEST(Resources, TheVersionResourceHoldsTheFixedPartStringsAndTranslation) {
  const MODULERESOURCE* r = Find(MAKEINTRESOURCE(1), RT_VERSION);
  ASSERT_NE(r, nullptr);
  std::optional<VersionBlock> root = ParseBlock(Bytes(r), 0, r->size);
  ASSERT_TRUE(root);
  EXPECT_EQ(Word(Bytes(r), 0), r->size);
  EXPECT_EQ(root->key, "VS_VERSION_INFO");
  ASSERT_EQ(root->value.size(), 52u);
  std::vector<DWORD> fixed;
  // Splits the fixed part into 13 double words. Each version half packs two numbers, so 0x0003000A
  // is 3.10. The comparison below skips fixed[1].
  for (size_t i = 0; i < 52; i += 4) fixed.push_back(Dword(root->value, i));
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);
  EXPECT_EQ((std::vector<DWORD>(fixed.begin() + 2, fixed.end())),
            (std::vector<DWORD>{0x0003000A, 0x00030007, 0x0003000A, 0, 0x3F, 0, 1, 2, 0, 0, 0}))
      << "versions 3.10.3.7 and 3.10.0.0, mask 0x3F, flags 0, VOS__WINDOWS16, VFT_DLL";
  ASSERT_EQ(root->children.size(), 2u);
  const VersionBlock& strings = root->children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  // The key is the language and code page in hex: 0x0409 and 0x04E4, which is 1252. The
  // Translation words checked at the end must name the same pair.
  EXPECT_EQ(strings.children[0].key, "040904E4");
  std::map<std::string, std::string> values;
  for (const VersionBlock& s : strings.children[0].children) values[s.key] = Text(s.value);
  EXPECT_EQ(values["FileDescription"], "ZSoft\xAE PCX file format import filter");
  EXPECT_EQ(values["FileVersion"], "3.7");
  EXPECT_EQ(values["InternalName"], "PCX");
  EXPECT_EQ(values["ProductVersion"], "3.10");
  for (const char* ours : {"CompanyName", "LegalCopyright", "OriginalFilename", "ProductName"})
    EXPECT_FALSE(values[ours].empty()) << ours;
  // Looking up a name in the map adds it if absent, so after the eight lookups above this fails
  // when the resource holds an additional string.
  EXPECT_EQ(values.size(), 8u);
  const VersionBlock& vars = root->children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  ASSERT_EQ(vars.children[0].value.size(), 4u);
  EXPECT_EQ(Word(vars.children[0].value, 0), 0x0409);
  EXPECT_EQ(Word(vars.children[0].value, 2), 1252);
}

// The resources loaded as an in-process module, with the real progress bar class.
class ResourceDialogs : public testing::Test {
 protected:
  void SetUp() override {
    int count = 0;
    const MODULERESOURCE* resources = PcxResources(&count);
    definition_ = MODULEDEFINITION{
        "PCX", PcxModuleDescription(), nullptr, nullptr, nullptr, 0, resources, count};
    instance_ = Win16LoadModuleDefinition(&definition_);
    // In Win16, module handles below 32 are error codes.
    ASSERT_GE(instance_, 32);
  }
  void TearDown() override {
    Win16ClearScheduledInput();
    FreeLibrary(instance_);
    // Counted after the module is freed, so that whatever is still alive is a leak.
    Win16LiveCounts live = Win16GetLiveCounts();
    EXPECT_EQ(live.total(), 0) << Win16DescribeLiveCounts(live);
  }

  MODULEDEFINITION definition_{};
  HINSTANCE instance_ = 0;
};

// What PrefLookupProc saw, handed to the test through g_pref. The colours are filled in later than
// the rest, when Cancel arrives.
struct PrefLookups {
  std::string class120, class121, text121;
  LONG style120 = 0, style121 = 0;
  UINT checkedAfterCheck = 0;
  COLORREF iconOutline = 0, iconTransparent = 0;
};
PrefLookups g_pref;

BOOL CALLBACK PrefLookupProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    char name[32];
    GetClassName(GetDlgItem(dialog, 120), name, sizeof name);
    g_pref.class120 = name;
    // The low four bits of a button's style hold its type, which tells a check box from a push
    // button though both have class BUTTON.
    g_pref.style120 = GetWindowLong(GetDlgItem(dialog, 120), GWL_STYLE) & 0x0F;
    GetClassName(GetDlgItem(dialog, 121), name, sizeof name);
    g_pref.class121 = name;
    g_pref.style121 = GetWindowLong(GetDlgItem(dialog, 121), GWL_STYLE) & 0x0F;
    GetDlgItemText(dialog, 121, name, sizeof name);
    g_pref.text121 = name;
    CheckDlgButton(dialog, 120, 1);
    g_pref.checkedAfterCheck = IsDlgButtonChecked(dialog, 120);
    return TRUE;
  }
  // The pixels are read on the Cancel click and not in WM_INITDIALOG, which comes before the
  // dialog is shown and painted.
  if (message == WM_COMMAND && wParam == IDCANCEL) {
    int width, height, stride;
    const BYTE* p = Win16GetWindowPixels(dialog, &width, &height, &stride);
    // The icon control at (21, 16): its outline starts at icon pixel (4, 1), its
    // corner (0, 0) is transparent.
    auto at = [&](int x, int y) {
      // Pixels are three bytes each with blue first, hence the reversed order for RGB.
      const BYTE* px = p + y * stride + x * 3;
      return RGB(px[2], px[1], px[0]);
    };
    g_pref.iconOutline = at(21 + 4, 16 + 1);
    g_pref.iconTransparent = at(21, 16);
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

TEST_F(ResourceDialogs, PreferenceLookupsReachTheCheckBoxAndOk) {
  // Must be scheduled beforehand, since DialogBoxParam does not return until the dialog ends.
  Win16ScheduleClick(30, IDCANCEL);
  EXPECT_EQ(DialogBoxParam(instance_, "GetPrefDialog", 0, PrefLookupProc, 0), 0);
  EXPECT_EQ(g_pref.class120, "BUTTON");
  EXPECT_EQ(g_pref.style120, BS_CHECKBOX);
  EXPECT_EQ(g_pref.class121, "BUTTON");
  EXPECT_EQ(g_pref.style121, BS_DEFPUSHBUTTON);
  EXPECT_EQ(g_pref.text121, "OK");
  EXPECT_EQ(g_pref.checkedAfterCheck, 1u);
  EXPECT_EQ(g_pref.iconOutline, RGB(0, 0, 0)) << "the icon is drawn";
  EXPECT_EQ(g_pref.iconTransparent, RGB(255, 255, 255)) << "its mask lets the window show";
}

struct FilterLookups {
  RECT bar{}, icon{};
  std::string barClass;
};
FilterLookups g_filter;

BOOL CALLBACK FilterLookupProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  RECT d;
  GetWindowRect(dialog, &d);
  HWND bar = GetDlgItem(dialog, 420);
  GetWindowRect(bar, &g_filter.bar);
  char name[32];
  GetClassName(bar, name, sizeof name);
  g_filter.barClass = name;
  // The icon shares id -1 with other statics, so GetDlgItem can't single it out; the children are
  // searched by style type instead.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if ((GetWindowLong(c, GWL_STYLE) & 0x0F) == SS_ICON) GetWindowRect(c, &g_filter.icon);
  // Makes the screen rectangles relative to the dialog's corner, so the expected numbers don't
  // depend on where it opens.
  for (RECT* r : {&g_filter.bar, &g_filter.icon}) {
    r->left -= d.left;
    r->right -= d.left;
    r->top -= d.top;
    r->bottom -= d.top;
  }
  // A distinctive result, so that the test can tell a completed run from the -1 of a dialog that
  // was not created.
  EndDialog(dialog, 5310);
  return TRUE;
}

std::vector<int> Rect(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

TEST_F(ResourceDialogs, TheProgressDialogNeedsItsBarClass) {
  testing::internal::CaptureStderr();
  // With Status_Bar not yet registered, that control can't be created and the whole dialog fails.
  // Stderr is captured around this expected failure.
  EXPECT_EQ(DialogBoxParam(instance_, "FilterDialog", 0, FilterLookupProc, 0), -1);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(RegisterStatusBarClass(instance_), 0);
  EXPECT_EQ(DialogBoxParam(instance_, "FilterDialog", 0, FilterLookupProc, 0), 5310);
  EXPECT_TRUE(UnregisterStatusBarClass(instance_));
  EXPECT_EQ(g_filter.barClass, "Status_Bar");
  // The numbers fit base units of 6 x 13 pixels with fractions dropped: x is 15 * 6 / 4 = 22, y is
  // 49 * 13 / 8 = 79, and the size is 180 x 16. The icon starts at (12, 11) by the same rule but
  // measures 32 x 32, not the 24 x 26 its template size would give.
  EXPECT_EQ(Rect(g_filter.bar), (std::vector<int>{22, 79, 202, 95}));
  EXPECT_EQ(Rect(g_filter.icon), (std::vector<int>{12, 11, 44, 43})) << "an icon takes its size";
}

}  // namespace

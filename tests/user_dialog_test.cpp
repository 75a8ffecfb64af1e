// Dialog templates and modal dialogs: the template parser, controls at their pixel
// rectangles, the init parameter, the keyboard interface, clicks, disabled buttons,
// check boxes their owner toggles, and the ways DialogBoxParam fails with -1.
#include <gtest/gtest.h>
#include <testing.h>
#include <user/dlgtemplate.h>
#include <windows.h>
#include <winhost.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using win16::user::DialogTemplate;
using win16::user::ParseDialogTemplate;

// One control of a template, its rectangle in dialog units. The class name decides the encoding:
// TemplateBytes writes BUTTON and STATIC as one-byte codes and other classes as strings.
struct ItemSpec {
  int x, y, cx, cy, id;
  DWORD style;
  const char* className;
  const char* text;
};

// Low byte first, and just the low 16 bits: 0x1234 becomes 34 12, and an id of 0xFFFF becomes FF
// FF.
void PutWord(std::vector<BYTE>& b, int w) {
  b.push_back(static_cast<BYTE>(w));
  b.push_back(static_cast<BYTE>(w >> 8));
}

// Low word first, so the four bytes come out little-endian whatever the machine's own order.
void PutDword(std::vector<BYTE>& b, DWORD d) {
  PutWord(b, static_cast<WORD>(d));
  PutWord(b, static_cast<WORD>(d >> 16));
}

// The terminating zero is part of the format: the parser finds the next field by it.
void PutString(std::vector<BYTE>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// A Win16 dialog template with the "Helv" 8 font and the items given.
std::vector<BYTE> TemplateBytes(DWORD style, RECT r, const std::vector<ItemSpec>& items) {
  std::vector<BYTE> b;
  // DS_SETFONT is added for every caller, because the point size and face name written below are
  // in the format only when this bit is set. Tests that compare the style must expect it.
  PutDword(b, style | DS_SETFONT);
  // The item count is a single byte, so a template built here can hold at most 255 items.
  b.push_back(static_cast<BYTE>(items.size()));
  for (int v : {r.left, r.top, r.right, r.bottom}) PutWord(b, v);
  // The fields after the rectangle have a fixed order: menu, window class, caption, then the
  // font's size and face.
  PutString(b, "");
  PutString(b, "");
  PutString(b, "caption");
  PutWord(b, 8);
  PutString(b, "Helv");
  for (const ItemSpec& item : items) {
    for (int v : {item.x, item.y, item.cx, item.cy, item.id}) PutWord(b, v);
    // The child and visible bits are added to each item, so a parsed style holds them besides what
    // the ItemSpec gave.
    PutDword(b, item.style | WS_CHILD | WS_VISIBLE);
    std::string cls = item.className;
    // Win16 templates name the predefined classes by a single byte of 0x80 or above: 0x80 is a
    // button and 0x82 a static control.
    if (cls == "BUTTON")
      b.push_back(0x80);
    else if (cls == "STATIC")
      b.push_back(0x82);
    else
      PutString(b, cls);
    PutString(b, item.text);
    // A zero length byte: the item carries no creation data.
    b.push_back(0);
  }
  return b;
}

constexpr int kApply = 10;
constexpr int kCheck = 20;
constexpr int kLabel = 30;

// The order matters: it is the creation order and the Tab order, so the focus starts on OK and Tab
// goes to Apply. The black rule repeats kCheck's id after the check box, which lets a test prove
// that a lookup takes the first match.
const std::vector<ItemSpec> kTestItems = {
    {10, 60, 30, 14, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, "BUTTON", "OK"},
    {50, 60, 30, 14, kApply, BS_PUSHBUTTON | WS_TABSTOP, "BUTTON", "&Apply"},
    {10, 40, 60, 12, kCheck, BS_CHECKBOX | WS_TABSTOP, "BUTTON", "&Check"},
    {10, 10, 80, 8, kLabel, SS_CENTER, "STATIC", "Label"},
    {10, 25, 80, 1, kCheck, SS_BLACKRECT, "STATIC", ""},
    {70, 40, 30, 14, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, "BUTTON", "Cancel"},
};

// A WM_COMMAND as Win16 packs it: the control's id in wParam, its window in the low word of lParam
// and the notification code in the high word.
struct Command {
  WPARAM id;
  LPARAM lParam;
};

// What one dialog run delivered. A test that runs several dialogs assigns a fresh Record before
// each, or the commands of earlier runs would stay in the list.
struct Record {
  LPARAM init = 0;
  WPARAM initFocus = 0;
  HWND dialog = 0;
  std::vector<Command> commands;
};

// Global because a dialog procedure has no context argument of its own.
Record g_record;
// A test's own handling, run first; a value ends the message with that result.
std::function<std::optional<BOOL>(HWND, UINT, WPARAM, LPARAM)> g_extra;

// Records what a dialog receives; OK and Cancel end it with their id.
BOOL CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The extra handler sees the message first. When it returns a value, nothing is recorded and OK
  // or Cancel does not end the dialog here; std::nullopt lets the normal handling go on.
  if (g_extra) {
    if (std::optional<BOOL> result = g_extra(dialog, message, wParam, lParam)) return *result;
  }
  switch (message) {
    case WM_INITDIALOG:
      g_record.dialog = dialog;
      g_record.init = lParam;
      // The wParam of WM_INITDIALOG is the control about to receive the focus.
      g_record.initFocus = wParam;
      // TRUE lets the dialog manager set the focus to that control; FALSE would leave it where the
      // procedure put it.
      return TRUE;
    case WM_COMMAND:
      // Recorded before EndDialog, so the command that closes the dialog is also in the list.
      g_record.commands.push_back(Command{wParam, lParam});
      if (wParam == IDOK || wParam == IDCANCEL) EndDialog(dialog, wParam);
      return TRUE;
    default:
      return FALSE;
  }
}

// Loads a module made in memory with two dialog templates, one that works and one with an
// unregistered class, and checks after each test that no window, module or global block is left.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    g_record = Record{};
    g_extra = nullptr;
    templates_.push_back(TemplateBytes(WS_POPUP | WS_VISIBLE, RECT{10, 20, 100, 80}, kTestItems));
    templates_.push_back(TemplateBytes(WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 50},
                                       {{5, 5, 20, 10, IDOK, BS_PUSHBUTTON, "BUTTON", "OK"},
                                        {5, 20, 20, 10, 7, 0, "NoSuchClass", ""}}));
    // The resources point into the template buffers and the definition points into the resources,
    // so all three are members that outlive the loaded module.
    resources_ = {
        {MAKEINTRESOURCE(RT_DIALOG), "TESTDIALOG", templates_[0].data(),
         static_cast<DWORD>(templates_[0].size())},
        {MAKEINTRESOURCE(RT_DIALOG), "BADCLASS", templates_[1].data(),
         static_cast<DWORD>(templates_[1].size())},
    };
    definition_ = MODULEDEFINITION{"TEST",
                                   "test module",
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   0,
                                   resources_.data(),
                                   static_cast<int>(resources_.size())};
    instance_ = Win16LoadModuleDefinition(&definition_);
    // Handles below 32 are error codes. A failure here skips the test's body, but TearDown still
    // runs.
    ASSERT_GE(instance_, 32);
  }

  void TearDown() override {
    // The handler captures locals of the test body, which are gone by now, so it is dropped before
    // anything else is torn down.
    g_extra = nullptr;
    Win16ClearScheduledInput();
    Win16SetPollObserverProc(nullptr, nullptr);
    // The module itself is a live count, so it must be freed before the counts are read.
    FreeLibrary(instance_);
    Win16LiveCounts live = Win16GetLiveCounts();
    EXPECT_EQ(live.windows, 0);
    EXPECT_EQ(live.modules, 0);
    EXPECT_EQ(live.globalBlocks, 0);
  }

  // The resource is stored as TESTDIALOG and asked for in mixed case, so every run also depends on
  // names being matched without regard to case.
  int Run(LPARAM init = 0) {
    return DialogBoxParam(instance_, "TestDialog", 0, TestDialogProc, init);
  }

  std::vector<std::vector<BYTE>> templates_;
  std::vector<MODULERESOURCE> resources_;
  MODULEDEFINITION definition_{};
  HINSTANCE instance_ = 0;
};

// As a vector, a rectangle can be compared in one expectation and is printed with its four numbers
// when it differs.
std::vector<int> Rect(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

TEST(DialogTemplateTest, ParsesEveryField) {
  std::vector<BYTE> b = TemplateBytes(
      WS_POPUP, RECT{1, 2, 3, 4},
      {{5, 6, 7, 8, 0xFFFF, SS_ICON, "STATIC", "Icon"}, {9, 10, 11, 12, 420, 0, "Status_Bar", ""}});
  DialogTemplate t;
  ASSERT_TRUE(ParseDialogTemplate(b, &t));
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | DS_SETFONT));
  EXPECT_EQ((std::vector<int>{t.x, t.y, t.cx, t.cy}), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(t.caption, "caption");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.faceName, "Helv");
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[0].className, "STATIC");
  // The id is read as an unsigned word: 65535, not -1.
  EXPECT_EQ(t.items[0].id, 0xFFFF);
  EXPECT_EQ(t.items[0].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | SS_ICON));
  EXPECT_EQ(t.items[0].text, "Icon");
  EXPECT_EQ((std::vector<int>{t.items[1].x, t.items[1].y, t.items[1].cx, t.items[1].cy}),
            (std::vector<int>{9, 10, 11, 12}));
  EXPECT_EQ(t.items[1].className, "Status_Bar");
}

TEST(DialogTemplateTest, ReadsIdTextsCreationDataAndTemplatesWithoutFont) {
  std::vector<BYTE> b;
  // Without DS_SETFONT the first item follows directly on the caption; a parser that read a font
  // here would take the item's bytes for it.
  PutDword(b, WS_POPUP);
  b.push_back(1);
  for (int v : {0, 0, 10, 10}) PutWord(b, v);
  b.insert(b.end(), {0xFF, 0x05, 0x00});  // menu 5
  PutString(b, "");
  PutString(b, "");
  for (int v : {0, 0, 4, 4, 1}) PutWord(b, v);
  PutDword(b, WS_CHILD | SS_ICON);
  b.push_back(0x82);
  // The byte 0xFF announces a number in place of a string, low byte first: 2A 00 is 42. The 2
  // after it is the length of the creation data.
  b.insert(b.end(), {0xFF, 0x2A, 0x00, 2, 0xAB, 0xCD});  // text id 42, two bytes of data
  DialogTemplate t;
  ASSERT_TRUE(ParseDialogTemplate(b, &t));
  EXPECT_EQ(t.menuId, 5);
  EXPECT_TRUE(t.faceName.empty());
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].textId, 42);
  EXPECT_EQ(t.items[0].creationData, (std::vector<BYTE>{0xAB, 0xCD}));
}

TEST(DialogTemplateTest, RefusesTruncatedTemplatesAndUnknownClasses) {
  std::vector<BYTE> b = TemplateBytes(WS_POPUP, RECT{1, 2, 3, 4}, kTestItems);
  DialogTemplate t;
  // Cuts the template at every length short of the whole, so each field in turn is the one that
  // ends too early, down to the last item's final byte.
  for (size_t n = 0; n < b.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseDialogTemplate(std::span<const BYTE>(b.data(), n), &t));
  }
  std::vector<BYTE> unknown = TemplateBytes(WS_POPUP, RECT{}, {{0, 0, 1, 1, 1, 0, "BUTTON", ""}});
  // Overwrites the item's class code. The predefined classes run from 0x80 to 0x85, so 0x86 names
  // none.
  unknown[unknown.size() - 3] = 0x86;
  EXPECT_FALSE(ParseDialogTemplate(unknown, &t));
}

TEST(DialogUnitsTest, UseFixedBaseUnitsOfSixByThirteen) {
  RECT r{10, 10, 110, 66};
  MapDialogRect(0, &r);
  // Across, a unit is 6/4 pixel and down, 13/8: 10 gives 15 and 16.25, 110 gives 165, and 66 gives
  // 107.25. The fractions are cut off.
  EXPECT_EQ(Rect(r), (std::vector<int>{15, 16, 165, 107}));
}

TEST_F(DialogTest, CreatesControlsAtTheirPixelRectangles) {
  std::vector<std::vector<int>> rects;
  std::vector<std::string> classes;
  RECT dialogRect{};
  // The windows are measured during WM_INITDIALOG, when the controls exist already, and the dialog
  // is ended there, so the test needs no input.
  g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    if (message != WM_INITDIALOG) return std::nullopt;
    GetWindowRect(dialog, &dialogRect);
    // Walks the children in creation order, which is the template's order and the order of the
    // expected lists below.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r;
      GetWindowRect(c, &r);
      // Window rectangles are in screen coordinates; subtracting the dialog's corner makes them
      // comparable with the template.
      rects.push_back({r.left - dialogRect.left, r.top - dialogRect.top, r.right - dialogRect.left,
                       r.bottom - dialogRect.top});
      char name[16];
      GetClassName(c, name, sizeof name);
      classes.push_back(name);
    }
    EndDialog(dialog, 77);
    return TRUE;
  };
  EXPECT_EQ(Run(), 77);
  EXPECT_EQ(Rect(dialogRect), (std::vector<int>{15, 32, 165, 162}));
  // Position and size are converted separately, each cut to whole pixels. OK has y 60 and height
  // 14: 97.5 gives 97, 22.75 gives 22, so its bottom is 119. Converting the bottom edge 74 in one
  // step would give 120.
  EXPECT_EQ(rects, (std::vector<std::vector<int>>{{15, 97, 60, 119},
                                                  {75, 97, 120, 119},
                                                  {15, 65, 105, 84},
                                                  {15, 16, 135, 29},
                                                  {15, 40, 135, 41},
                                                  {105, 65, 150, 87}}));
  EXPECT_EQ(classes,
            (std::vector<std::string>{"BUTTON", "BUTTON", "BUTTON", "STATIC", "STATIC", "BUTTON"}));
}

TEST_F(DialogTest, DeliversTheInitParameterAndFocusesTheFirstTabStop) {
  HWND focusAtCommand = 0;
  g_extra = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    // The focus is read when the command arrives, because the dialog and its controls are gone
    // once Run returns.
    if (message == WM_COMMAND) focusAtCommand = GetFocus();
    return std::nullopt;
  };
  Win16ScheduleKey(1, VK_ESCAPE);
  // A value that needs both words shows that the init parameter is not cut to 16 bits.
  EXPECT_EQ(Run(0x12345678), IDCANCEL);
  EXPECT_EQ(g_record.init, 0x12345678);
  EXPECT_NE(g_record.initFocus, 0);
  EXPECT_EQ(focusAtCommand, g_record.initFocus);
}

TEST_F(DialogTest, EscapeAndAClickOnCancelBothCommandCancel) {
  struct Case {
    const char* name;
    std::function<void()> schedule;
  };
  const Case cases[] = {
      {"Esc", [] { Win16ScheduleKey(1, VK_ESCAPE); }},
      {"click", [] { Win16ScheduleClick(1, IDCANCEL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_record = Record{};
    HWND cancel = 0;
    g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
      // The handle is kept at the start, since the command's lParam is checked after the window
      // has been destroyed.
      if (message == WM_INITDIALOG) cancel = GetDlgItem(dialog, IDCANCEL);
      return std::nullopt;
    };
    // Input has to be scheduled before Run, which returns only when the dialog is over.
    c.schedule();
    EXPECT_EQ(Run(), IDCANCEL);
    ASSERT_EQ(g_record.commands.size(), 1u);
    EXPECT_EQ(g_record.commands[0].id, IDCANCEL);
    EXPECT_EQ(LOWORD(g_record.commands[0].lParam), cancel);
    EXPECT_EQ(HIWORD(g_record.commands[0].lParam), BN_CLICKED);
  }
}

TEST_F(DialogTest, ADisabledButtonIgnoresClicksAndKeys) {
  g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    if (message == WM_INITDIALOG) {
      // Disabled before the dialog takes its first input, so the click, Alt+A and Enter on polls 1
      // to 3 all meet a disabled button.
      EnableWindow(GetDlgItem(dialog, kApply), FALSE);
      EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    }
    return std::nullopt;
  };
  Win16ScheduleClick(1, kApply);
  Win16ScheduleKey(2, 'A', true);
  Win16ScheduleKey(3, VK_RETURN);
  // The one input that may work. It ends the dialog, and the single recorded command shows that
  // the three before it did nothing.
  Win16ScheduleClick(4, IDCANCEL);
  EXPECT_EQ(Run(), IDCANCEL);
  ASSERT_EQ(g_record.commands.size(), 1u);
  EXPECT_EQ(g_record.commands[0].id, IDCANCEL);
}

// A host's answer to a modal dialog, shown headless: from the poll observer, one
// click a poll on the items it names, as the host library presses the filter's.
struct HostClicks {
  std::vector<int> ids;
  size_t next = 0;
  // What Win16ClickDlgItem returned for each click: whether it was posted, not whether it had an
  // effect. A disabled button gives TRUE here and still sends no command.
  std::vector<BOOL> results;
};

void ClickNextItem(void* context) {
  auto* clicks = static_cast<HostClicks*>(context);
  // The index advances even when the click is refused, so an id is tried once. After the last id
  // the observer does nothing and leaves the dialog to its queue.
  if (clicks->next < clicks->ids.size())
    clicks->results.push_back(Win16ClickDlgItem(GetActiveWindow(), clicks->ids[clicks->next++]));
}

TEST_F(DialogTest, AHostClicksItsItemsFromThePollObserver) {
  struct Case {
    const char* name;
    // The id of a button to disable at the start; 0 disables none.
    int disabled;
    std::vector<int> clicks;
    int result;
    std::vector<WPARAM> commands;
    std::vector<BOOL> posted;
  };
  const Case cases[] = {
      {"Apply then OK", 0, {kApply, IDOK}, IDOK, {kApply, IDOK}, {TRUE, TRUE}},
      {"Cancel", 0, {IDCANCEL}, IDCANCEL, {IDCANCEL}, {TRUE}},
      {"a disabled button, then Cancel",
       kApply,
       {kApply, IDCANCEL},
       IDCANCEL,
       {IDCANCEL},
       {TRUE, TRUE}},
      {"no such item: nothing can end it", 0, {99}, -1, {}, {FALSE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_record = Record{};
    g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
      if (message == WM_INITDIALOG && c.disabled)
        EnableWindow(GetDlgItem(dialog, c.disabled), FALSE);
      return std::nullopt;
    };
    HostClicks clicks{c.clicks, 0, {}};
    Win16SetPollObserverProc(ClickNextItem, &clicks);
    // In the last case the click on 99 finds no item and posts nothing. With no input left that
    // could end the dialog, the call gives -1 rather than waiting for ever.
    EXPECT_EQ(Run(), c.result);
    // The observer holds a pointer to this iteration's `clicks`, so it is removed before that goes
    // out of scope.
    Win16SetPollObserverProc(nullptr, nullptr);
    std::vector<WPARAM> commands;
    for (const Command& command : g_record.commands) {
      commands.push_back(command.id);
      EXPECT_EQ(HIWORD(command.lParam), BN_CLICKED);
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(clicks.results, c.posted);
  }
  // Without a dialog there is nothing to click, and the call reports FALSE.
  EXPECT_FALSE(Win16ClickDlgItem(0, IDOK));
}

TEST_F(DialogTest, AClickIsPostedWholeOrNotAtAll) {
  g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    if (message != WM_INITDIALOG) return std::nullopt;
    // The queue has a limit: PostMessage returns FALSE once it is full, which ends the loop.
    while (PostMessage(dialog, WM_USER, 0, 0)) {
    }
    EXPECT_FALSE(Win16ClickDlgItem(dialog, IDOK)) << "a full queue";
    MSG msg;
    // A click takes two places in the queue, the press and the release. This frees the first and
    // the later PeekMessage the second, after which the click is accepted.
    EXPECT_TRUE(PeekMessage(&msg, dialog, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_FALSE(Win16ClickDlgItem(dialog, IDOK)) << "room for the press, not the release";
    EXPECT_TRUE(PeekMessage(&msg, dialog, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_TRUE(Win16ClickDlgItem(dialog, IDOK));
    // Passing the message on lets TestDialogProc handle it as usual.
    return std::nullopt;
  };
  EXPECT_EQ(Run(), IDOK) << "the one click, behind the messages queued before it";
  ASSERT_EQ(g_record.commands.size(), 1u);
  EXPECT_EQ(g_record.commands[0].id, static_cast<WPARAM>(IDOK));
}

TEST_F(DialogTest, ACheckBoxIsToggledByItsOwner) {
  std::vector<UINT> seen;
  UINT atOk = 0;
  g_extra = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> std::optional<BOOL> {
    // Reads the box before the dialog ends; returning std::nullopt afterwards lets TestDialogProc
    // record OK and close.
    if (message == WM_COMMAND && wParam == IDOK) atOk = IsDlgButtonChecked(dialog, kCheck);
    if (message != WM_COMMAND || wParam != kCheck) return std::nullopt;
    // The state is noted before this handler changes it. A platform that toggled the box itself
    // would show 1 at the first click.
    seen.push_back(IsDlgButtonChecked(dialog, kCheck));
    CheckDlgButton(dialog, kCheck, IsDlgButtonChecked(dialog, kCheck) ? 0 : 1);
    return TRUE;
  };
  Win16ScheduleClick(1, kCheck);
  Win16ScheduleClick(2, kCheck);
  // Alt+C presses the check box through the mnemonic in its text, which makes a third toggle: 0 to
  // 1, 1 to 0, 0 to 1. That is why OK finds it checked.
  Win16ScheduleKey(3, 'C', true);
  // The focus is on a check box, not a push button, so Enter goes to the default button, OK.
  Win16ScheduleKey(4, VK_RETURN);
  EXPECT_EQ(Run(), IDOK);
  EXPECT_EQ(seen, (std::vector<UINT>{0, 1, 0})) << "the platform never toggles it itself";
  EXPECT_EQ(atOk, 1u);
}

TEST_F(DialogTest, KeyboardInterface) {
  // Focus starts on OK; Tab moves it to Apply, Space and Enter press Apply, Alt+A
  // presses it again, then Esc cancels.
  Win16ScheduleKey(1, VK_TAB);
  Win16ScheduleKey(2, VK_SPACE);
  Win16ScheduleKey(3, VK_RETURN);
  Win16ScheduleKey(4, 'A', true);
  Win16ScheduleKey(5, VK_ESCAPE);
  EXPECT_EQ(Run(), IDCANCEL);
  std::vector<WPARAM> ids;
  for (const Command& c : g_record.commands) ids.push_back(c.id);
  // The third kApply-producing key proof lies in the Enter of poll 3: it presses the focused Apply
  // although OK is the template's default button.
  EXPECT_EQ(ids, (std::vector<WPARAM>{kApply, kApply, kApply, IDCANCEL}));
}

// A procedure that pumps the queue itself, as a dialog that works from a message of
// its own does: IsDialogMessage takes the dialog's input and leaves other windows'.
TEST_F(DialogTest, IsDialogMessageTakesWhatIsForTheDialogOnly) {
  // Two private messages: kStart makes the dialog begin its own pumping, and kOther is traffic for
  // a window outside the dialog.
  constexpr UINT kStart = WM_USER + 7, kOther = WM_USER + 8;
  HWND other = CreateWindow("STATIC", "other", WS_POPUP, 0, 0, 10, 10, 0, 0, instance_, nullptr);
  struct Taken {
    HWND window;
    UINT message;
    BOOL taken;
  };
  std::vector<Taken> pumped;
  bool cancelledInPump = false;
  g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    // Posted rather than handled here, so the pumping starts after WM_INITDIALOG has finished and
    // the focus is set.
    if (message == WM_INITDIALOG) PostMessage(dialog, kStart, 0, 0);
    if (message != kStart) return std::nullopt;
    PostMessage(other, kOther, 0, 0);
    Win16ScheduleKey(2, VK_ESCAPE);
    MSG msg;
    // PeekMessage returns at once when the queue is empty, so each round is at least one poll.
    // Four rounds leave room for the Esc of poll 2, and the fixed number keeps a failure from
    // hanging the test.
    for (int poll = 0; poll < 4; ++poll) {
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        BOOL taken = IsDialogMessage(dialog, &msg);
        pumped.push_back({msg.hwnd, msg.message, taken});
        // A message that IsDialogMessage took has been processed already; dispatching it again
        // would deliver it twice.
        if (!taken) {
          TranslateMessage(&msg);
          DispatchMessage(&msg);
        }
      }
    }
    // Checked while the procedure is still inside its own loop, to show that Cancel was delivered
    // by this pump and not by the modal loop after it.
    cancelledInPump = !g_record.commands.empty() && g_record.commands[0].id == IDCANCEL;
    return TRUE;
  };
  EXPECT_EQ(Run(), IDCANCEL);
  EXPECT_TRUE(cancelledInPump) << "Esc pressed Cancel while the procedure pumped";
  ASSERT_FALSE(pumped.empty());
  for (const Taken& t : pumped) {
    SCOPED_TRACE(testing::Message() << "message " << t.message);
    EXPECT_EQ(t.taken, t.window != other);
  }
  // The loop above would also pass if one kind of message had never come, so both are looked for:
  // the foreign one and the key press.
  auto has = [&](HWND window, UINT message) {
    for (const Taken& t : pumped)
      if (t.window == window && t.message == message) return true;
    return false;
  };
  EXPECT_TRUE(has(other, kOther));
  // Keys go to the control with the focus, not to the dialog, so the Esc is found under the window
  // that got the initial focus.
  EXPECT_TRUE(has(g_record.initFocus, WM_KEYDOWN));
  // TearDown expects no live windows, so the test destroys the one it made.
  DestroyWindow(other);
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonWhenTheFocusIsNotOnAPushButton) {
  g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    if (message != WM_INITDIALOG) return std::nullopt;
    SetFocus(GetDlgItem(dialog, kCheck));
    // FALSE tells the dialog manager that the procedure has set the focus itself. With TRUE it
    // would move to the first tab stop, OK, and the test would prove nothing about the default
    // button.
    return FALSE;
  };
  Win16ScheduleKey(1, VK_RETURN);
  EXPECT_EQ(Run(), IDOK);
}

TEST_F(DialogTest, PaintsItsControlsOnItsSurface) {
  // A point in pixels from the dialog's corner and the colour expected there. The points follow
  // from the converted template: the rule at y 25 is painted at row 40, and the check box starts
  // at (15, 65).
  struct Probe {
    const char* what;
    int x, y;
    COLORREF color;
  };
  const Probe probes[] = {
      {"dialog background", 2, 2, RGB(255, 255, 255)},
      {"black rule", 20, 40, RGB(0, 0, 0)},
      {"OK frame", 15, 100, RGB(0, 0, 0)},
      {"OK face", 18, 100, RGB(192, 192, 192)},
      {"check box frame", 15, 70, RGB(0, 0, 0)},
      {"inside the check box", 18, 71, RGB(255, 255, 255)},
  };
  std::vector<COLORREF> colors;
  g_extra = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> std::optional<BOOL> {
    // The pixels are read when Cancel's command arrives; this handler runs before TestDialogProc
    // ends the dialog, so the window still exists.
    if (message != WM_COMMAND || wParam != IDCANCEL) return std::nullopt;
    int width, height, stride;
    const BYTE* pixels = Win16GetWindowPixels(dialog, &width, &height, &stride);
    EXPECT_EQ(width, 150);
    EXPECT_EQ(height, 130);
    for (const Probe& p : probes) {
      // Three bytes a pixel, and rows `stride` bytes apart: the probe (20, 40) lies at 40 * stride
      // + 60.
      const BYTE* px = pixels + p.y * stride + p.x * 3;
      // The surface stores blue first, so the bytes are turned round for RGB.
      colors.push_back(RGB(px[2], px[1], px[0]));
    }
    return std::nullopt;
  };
  // The late poll gives the controls' paint messages time to pass through the queue first.
  Win16ScheduleClick(40, IDCANCEL);
  EXPECT_EQ(Run(), IDCANCEL);
  // Stops here on a mismatch, because the loop indexes `probes` by the position in `colors`.
  ASSERT_EQ(colors.size(), std::size(probes));
  for (size_t i = 0; i < colors.size(); ++i) {
    SCOPED_TRACE(probes[i].what);
    EXPECT_EQ(colors[i], probes[i].color);
  }
}

// A control of the test's own that fills its client area red through BeginPaint.
LRESULT CALLBACK RedPainterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProc(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &client, red);
  // The brush was handed to FillRect and not selected into the DC, so it can be deleted while the
  // DC is still open.
  DeleteObject(red);
  EndPaint(window, &paint);
  return 0;
}

// Copies the rows without the padding at their ends, so two results can be compared byte by byte.
// A window without pixels gives an empty vector.
std::vector<BYTE> PixelsOf(HWND window) {
  int width = 0, height = 0, stride = 0;
  const BYTE* pixels = Win16GetWindowPixels(window, &width, &height, &stride);
  std::vector<BYTE> rows;
  for (int y = 0; pixels && y < height; ++y)
    rows.insert(rows.end(), pixels + y * stride, pixels + y * stride + 3 * width);
  return rows;
}

// The copy is thrown away: reading is the point, as it makes the pending painting happen at this
// poll.
void ReadActiveWindow(void*) {
  PixelsOf(GetActiveWindow());
}

// USER paints its controls when their pixels are read or drawn on; what is read must be
// what painting each at once gives: the same dialog, its pixels read at every poll of
// the queue and only at two moments, shows the same pixels at those moments. Between:
// a control of the dialog's own paints over the label, the label's text changes after
// it was painted (read before it is painted again), a window DC draws over a check box.
TEST_F(DialogTest, PaintingIsTheSameWhenItsPixelsAreReadLate) {
  WNDCLASS painter{0, RedPainterProc, 0, 0, instance_, 0, 0, 0, nullptr, "RedPainter"};
  ASSERT_TRUE(RegisterClass(&painter));
  // The first index is the way of reading, late or at every poll; the second is the moment, at
  // Apply or at Cancel.
  std::vector<BYTE> runs[2][2];
  for (int readAtEveryPoll = 0; readAtEveryPoll < 2; ++readAtEveryPoll) {
    std::vector<BYTE>* taken = runs[readAtEveryPoll];
    g_extra = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> std::optional<BOOL> {
      if (message == WM_INITDIALOG)
        CreateWindow("RedPainter", "", WS_CHILD | WS_VISIBLE, 70, 20, 30, 15, dialog, 0, instance_,
                     nullptr);
      if (message == WM_COMMAND && wParam == kApply) {
        SetWindowText(GetDlgItem(dialog, kLabel), "Other");
        // This drawing goes straight to the window, across part of the check box, so painting that
        // was put off must not cover it later.
        HDC dc = GetDC(dialog);
        RECT over{30, 60, 60, 80};
        FillRect(dc, &over, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(dialog, dc);
        // Taken within the command itself, after the label got its new text and before the queue
        // can deliver the repaint.
        taken[0] = PixelsOf(dialog);
      }
      if (message == WM_COMMAND && wParam == IDCANCEL) taken[1] = PixelsOf(dialog);
      return std::nullopt;
    };
    if (readAtEveryPoll) Win16SetPollObserverProc(ReadActiveWindow, nullptr);
    Win16ScheduleClick(20, kApply);
    Win16ScheduleClick(40, IDCANCEL);
    EXPECT_EQ(Run(), IDCANCEL);
    // Removed at the end of each run, so the reading at every poll does not carry over into what
    // follows.
    Win16SetPollObserverProc(nullptr, nullptr);
  }
  UnregisterClass("RedPainter", instance_);
  // Two empty captures would compare equal, so the comparisons below need pixels to mean
  // something.
  ASSERT_FALSE(runs[0][1].empty());
  EXPECT_TRUE(runs[0][0] == runs[1][0]) << "after the text changed";
  EXPECT_TRUE(runs[0][1] == runs[1][1]) << "at the end";
  EXPECT_FALSE(runs[0][0] == runs[0][1]) << "the label shows its new text at the end";
  // The red control over the label's first text, and below the label.
  const int stride = 150 * 3;
  // The rows hold 450 bytes, so (75, 22) starts at 22 * 450 + 225 = 10125. Row 22 lies within the
  // label, which spans rows 16 to 28; row 32 lies below it, still inside the red control.
  for (const BYTE* red : {&runs[0][0][22 * stride + 75 * 3], &runs[0][1][32 * stride + 75 * 3]})
    EXPECT_EQ(RGB(red[2], red[1], red[0]), RGB(255, 0, 0));
}

TEST_F(DialogTest, GetDlgItemFindsTheFirstItemWithTheId) {
  std::string first;
  g_extra = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    if (message != WM_INITDIALOG) return std::nullopt;
    char name[16];
    GetClassName(GetDlgItem(dialog, kCheck), name, sizeof name);
    first = name;
    // The low four bits of a button's style are its kind; the mask drops the window style bits
    // around them.
    EXPECT_EQ(GetWindowLong(GetDlgItem(dialog, kCheck), GWL_STYLE) & 0x0F, BS_CHECKBOX);
    EndDialog(dialog, 1);
    return TRUE;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(first, "BUTTON");
}

TEST_F(DialogTest, TheOwnerIsDisabledWhileTheDialogRuns) {
  HWND owner = CreateWindow("STATIC", "owner", WS_POPUP, 0, 0, 10, 10, 0, 0, instance_, nullptr);
  // Starts as TRUE so that the test fails if WM_INITDIALOG never comes.
  BOOL ownerEnabled = TRUE;
  g_extra = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<BOOL> {
    if (message == WM_INITDIALOG) ownerEnabled = IsWindowEnabled(owner);
    return std::nullopt;
  };
  Win16ScheduleKey(1, VK_ESCAPE);
  EXPECT_EQ(DialogBoxParam(instance_, "testdialog", owner, TestDialogProc, 0), IDCANCEL);
  EXPECT_FALSE(ownerEnabled);
  // The owner must be usable again once the modal call has returned.
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

TEST_F(DialogTest, FailsWithMinusOne) {
  // The three failures return the same -1, so the message on stderr is what tells them apart.
  struct Case {
    const char* name;
    const char* templateName;
    const char* message;
  };
  const Case cases[] = {
      {"class not registered", "BadClass", "NoSuchClass cannot be created"},
      {"no template", "Missing", "no such template"},
      {"no input can come", "TestDialog", "input that cannot come"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_record = Record{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(DialogBoxParam(instance_, c.templateName, 0, TestDialogProc, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // In the unregistered class case the dialog and its first button come before the item that
    // fails, so a failed start must also destroy what it had made.
    EXPECT_EQ(Win16GetLiveCounts().windows, 0);
  }
}

TEST_F(DialogTest, EveryWindowAllocationFailingGivesMinusOne) {
  // One window for the dialog and one for each of the six controls: n runs from 1 to 7, so each
  // creation fails once.
  for (long n = 1; n <= static_cast<long>(kTestItems.size()) + 1; ++n) {
    SCOPED_TRACE(n);
    g_record = Record{};
    Win16FailAllocation(n);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(), -1);
    testing::internal::GetCapturedStderr();
    // Reset after every run, so neither the count nor an unused fault reaches the next one.
    Win16ResetFaults();
    // The handle is stored on WM_INITDIALOG alone, so 0 shows that the message waits until the
    // last control exists.
    EXPECT_EQ(g_record.dialog, 0) << "WM_INITDIALOG is not sent";
    EXPECT_EQ(Win16GetLiveCounts().windows, 0);
  }
}

}  // namespace

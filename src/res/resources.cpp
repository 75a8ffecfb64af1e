// The module's resources, as a Win16 resource compiler would have laid them out: the
// two dialog templates, the icon, the version resource; and the module description.
// Everything is built at compile time into constant bytes.
#include "res/resources.h"

#include <array>
#include <cstddef>

namespace {

// ---- A constant byte writer -------------------------------------------------------
template <size_t Capacity>
struct ResourceBytes {
  // Starts out all zero; only the first `size` bytes belong to the resource, and Resource() passes
  // on that length rather than Capacity.
  std::array<BYTE, Capacity> data{};
  size_t size = 0;

  // There is no bounds test here because the builders' results are constexpr variables: writing
  // past Capacity is not a constant expression, so an overfull buffer stops the compilation.
  constexpr void Byte(BYTE b) { data[size++] = b; }
  // Low byte first, whatever the host's byte order: 0x04E4 is stored as E4 04.
  constexpr void Word(WORD w) {
    Byte(static_cast<BYTE>(w));
    Byte(static_cast<BYTE>(w >> 8));
  }
  // Low word first, so 0xFEEF04BD is stored as BD 04 EF FE.
  constexpr void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  // The terminating zero is written too, so an empty string takes one zero byte; BuildDialog
  // relies on that for an absent menu, class or caption.
  constexpr void String(const char* s) {
    while (*s) Byte(static_cast<BYTE>(*s++));
    Byte(0);
  }
  // Pads relative to the start of the buffer: at size 19 it adds one zero, at size 20 none.
  constexpr void Align4() {
    while (size % 4) Byte(0);
  }
  // Overwrites two bytes that are already written and leaves `size` alone; EndBlock uses it for a
  // length that is known only once the children are in place.
  constexpr void PatchWord(size_t at, WORD w) {
    data[at] = static_cast<BYTE>(w);
    data[at + 1] = static_cast<BYTE>(w >> 8);
  }
};

// ---- Texts ------------------------------------------------------------------------
// 0xAE is the registered sign in Windows-1252.
constexpr const char kFormatLine[] = "ZSoft\xAE Paintbrush files (*.pcx)";
constexpr const char kVersionLine[] = "Graphics Import Filter V4.0 RGB";
#define PCX_COPYRIGHT "(c) 2026 The pcxfilter authors"
constexpr const char kCopyright[] = PCX_COPYRIGHT;
constexpr const char kCopyrightSecondLine[] = "All rights reserved.";
constexpr const char kIconName[] = "PCXFilter";
constexpr const char kDescription[] =
    "ZSoft PCX Graphics Import filter.\n"
    "Rel. 4.0  Win16 RGB,Interface: Aldus-1,\n" PCX_COPYRIGHT;

// ---- Dialog templates ---------------------------------------------------------------
constexpr BYTE kButtonClass = 0x80;
constexpr BYTE kStaticClass = 0x82;
// DS_SETFONT announces a point size and a face name after the caption. BuildDialog writes both
// unconditionally, so dropping the flag here would make a reader take them for the first item.
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_DLGFRAME | DS_SETFONT;
constexpr DWORD kItem = WS_CHILD | WS_VISIBLE;

struct DialogItem {
  SHORT x, y, cx, cy;
  SHORT id;
  DWORD style;
  // When this is nonzero className is not read and may be null; when it is zero className must
  // point to a string.
  BYTE predefinedClass;  // 0: the class is named
  const char* className;
  const char* text;
};

struct Dialog {
  SHORT x, y, cx, cy;
  const DialogItem* items;
  // The template stores the count in one byte. The brace initialisation below rejects a larger
  // std::size as narrowing, so more than 255 items would not compile.
  BYTE count;
};

// Array order is the order in the template, and with it the tab order among the WS_TABSTOP items:
// OK, Cancel, then the check box. Positions and sizes are in dialog units.
constexpr DialogItem kPrefItems[] = {
    {110, 66, 40, 14, 121, kItem | WS_TABSTOP | BS_DEFPUSHBUTTON, kButtonClass, nullptr, "OK"},
    {110, 88, 40, 14, IDCANCEL, kItem | WS_TABSTOP | BS_PUSHBUTTON, kButtonClass, nullptr,
     "Cancel"},
    {10, 79, 88, 12, 120, kItem | WS_TABSTOP | BS_CHECKBOX, kButtonClass, nullptr,
     "Invert &Colors"},
    {14, 10, 16, 16, 120, kItem | SS_ICON, kStaticClass, nullptr, kIconName},
    {44, 10, 106, 8, 117, kItem | SS_CENTER, kStaticClass, nullptr, kFormatLine},
    {44, 18, 106, 8, 118, kItem | SS_CENTER, kStaticClass, nullptr, kVersionLine},
    {10, 33, 140, 1, 121, kItem | SS_BLACKRECT, kStaticClass, nullptr, ""},
    {10, 38, 140, 8, 119, kItem | SS_CENTER, kStaticClass, nullptr, kCopyright},
    {10, 51, 140, 8, 110, kItem | SS_CENTER, kStaticClass, nullptr, kCopyrightSecondLine},
};

// The last item names the window class "Status_Bar", so that class has to be registered before the
// dialog is created, and the spelling must match the one in statusbar.cpp.
constexpr DialogItem kFilterItems[] = {
    {36, 7, 84, 8, -1, kItem | SS_CENTER, kStaticClass, nullptr, kFormatLine},
    {26, 15, 108, 8, -1, kItem | SS_CENTER, kStaticClass, nullptr, kVersionLine},
    {10, 36, 130, 8, -1, kItem | SS_CENTER, kStaticClass, nullptr, kCopyright},
    {58, 63, 32, 14, IDCANCEL, kItem | WS_TABSTOP | BS_PUSHBUTTON, kButtonClass, nullptr, "Cancel"},
    {8, 7, 16, 16, -1, kItem | SS_ICON, kStaticClass, nullptr, kIconName},
    {9, 31, 130, 1, -1, kItem | SS_BLACKRECT, kStaticClass, nullptr, "Text"},
    {15, 49, 120, 10, 420, kItem, 0, "Status_Bar", ""},
};

constexpr Dialog kPrefDialog{100, 70, 160, 110, kPrefItems, std::size(kPrefItems)};
constexpr Dialog kFilterDialog{100, 80, 149, 80, kFilterItems, std::size(kFilterItems)};

// Writes the Win16 template form, which is packed: strings are single-byte and nothing is aligned
// between fields or items, so Align4 must not be used here.
constexpr auto BuildDialog(const Dialog& d) {
  ResourceBytes<768> b;
  b.Dword(kDialogStyle);
  b.Byte(d.count);
  b.Word(d.x);
  b.Word(d.y);
  b.Word(d.cx);
  b.Word(d.cy);
  b.String("");  // no menu
  b.String("");  // the dialog class
  b.String("");  // no caption
  b.Word(8);
  b.String("Helv");
  for (BYTE i = 0; i < d.count; ++i) {
    const DialogItem& item = d.items[i];
    b.Word(item.x);
    b.Word(item.y);
    b.Word(item.cx);
    b.Word(item.cy);
    // An id of -1 is stored as 0xFFFF.
    b.Word(static_cast<WORD>(item.id));
    b.Dword(item.style);
    // A predefined class is a single byte with its high bit set and no terminator; a named class
    // is a zero-terminated string in the same place.
    if (item.predefinedClass)
      b.Byte(item.predefinedClass);
    else
      b.String(item.className);
    b.String(item.text);
    b.Byte(0);  // no creation data
  }
  return b;
}

constexpr auto kPrefDialogBytes = BuildDialog(kPrefDialog);
constexpr auto kFilterDialogBytes = BuildDialog(kFilterDialog);

// ---- The icon -----------------------------------------------------------------------
// A page with a folded corner holding a landscape and three bars of red, green and
// blue; '.' is transparent, a hex digit a colour of the standard 16.
constexpr const char* kIconArt[32] = {
    "................................", "....000000000000000000..........",
    "....0FFFFFFFFFFFFFFFF00.........", "....0FFFFFFFFFFFFFFFF070........",
    "....0FFFFFFFFFFFFFFFF0770.......", "....0FFFFFFFFFFFFFFFF07770......",
    "....0FFFFFFFFFFFFFFFF077770.....", "....0FFFFFFFFFFFFFFFF0000000....",
    "....0F88888888888888888888F0....", "....0F8EEEEEEEEEEEEEEEEEE8F0....",
    "....0F8EEEEEEEEEEEEEBEEEE8F0....", "....0F8EEEEEEEEEEEEBBBEEE8F0....",
    "....0F8EEEEEEEEEEEBBBBBEE8F0....", "....0F8EEEEEEEEEEEEBBBEEE8F0....",
    "....0F8EEEEEEEEEEEEEBEEEE8F0....", "....0F8EEEEEEEEEEEEEEEEEE8F0....",
    "....0F8EEEEEEEEEEEAAAAAAA8F0....", "....0F8AEEEEEEEEEAAAAAAAA8F0....",
    "....0F8AAEEEEEEAAAAAAAAAA8F0....", "....0F8AAAAAAAAAAAAAAAAAA8F0....",
    "....0F82222222222222222228F0....", "....0F82222222222222222228F0....",
    "....0F82222222222222222228F0....", "....0F88888888888888888888F0....",
    "....0FFFFFFFFFFFFFFFFFFFFFF0....", "....0FF99999FAAAAAFCCCCCFFF0....",
    "....0FF99999FAAAAAFCCCCCFFF0....", "....0FF99999FAAAAAFCCCCCFFF0....",
    "....0FFFFFFFFFFFFFFFFFFFFFF0....", "....0FFFFFFFFFFFFFFFFFFFFFF0....",
    "....000000000000000000000000....", "................................",
};

// The 16 colours, red, green, blue.
constexpr BYTE kIconPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

constexpr int kIconSide = 32;
constexpr WORD kIconId = 1;
// Four bits a pixel: 32 * 32 / 2 = 512 bytes. A row takes 16 bytes, already a multiple of 4, so
// BuildIcon needs no row padding.
constexpr DWORD kIconXorBytes = kIconSide * kIconSide / 2;
// One bit a pixel: 32 * 32 / 8 = 128 bytes, with rows of 4 bytes, again without padding.
constexpr DWORD kIconAndBytes = kIconSide * kIconSide / 8;
// Header 40, colour table 64, then 512 and 128, which makes 744 bytes.
constexpr DWORD kIconBytes = 40 + 16 * 4 + kIconXorBytes + kIconAndBytes;

// '7' gives 7 and 'B' gives 11. Anything else, '.' and lower-case letters included, gives -1,
// which BuildIcon treats as transparent.
constexpr int ArtIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The XOR rows and the AND mask, both bottom-up, after the header and colour table.
constexpr auto BuildIcon() {
  ResourceBytes<kIconBytes> b;
  b.Dword(40);
  b.Dword(kIconSide);
  // The height in an icon's bitmap header covers the XOR rows and the AND mask together, hence 64
  // for a 32-pixel icon.
  b.Dword(kIconSide * 2);
  b.Word(1);
  b.Word(4);
  // The six remaining header fields: no compression, an image size of 640 bytes, and zeros for the
  // resolution and colour counts.
  for (DWORD field :
       {DWORD{0}, kIconXorBytes + kIconAndBytes, DWORD{0}, DWORD{0}, DWORD{0}, DWORD{0}})
    b.Dword(field);
  // Colour table entries are stored blue, green, red and a reserved zero, the reverse of the order
  // in kIconPalette.
  for (const auto& rgb : kIconPalette) {
    b.Byte(rgb[2]);
    b.Byte(rgb[1]);
    b.Byte(rgb[0]);
    b.Byte(0);
  }
  for (int row = kIconSide - 1; row >= 0; --row)
    for (int x = 0; x < kIconSide; x += 2) {
      int hi = ArtIndex(kIconArt[row][x]), lo = ArtIndex(kIconArt[row][x + 1]);
      // The left pixel goes into the high half of the byte, so "8E" becomes 0x8E. Transparent
      // pixels are written as 0: where the mask keeps the screen pixel, XOR with 0 leaves it
      // unchanged.
      b.Byte(static_cast<BYTE>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
    }
  for (int row = kIconSide - 1; row >= 0; --row)
    for (int x = 0; x < kIconSide; x += 8) {
      BYTE mask = 0;
      // A set mask bit means transparent, and the leftmost pixel has the highest bit: the art
      // "....0000" gives 0xF0.
      for (int bit = 0; bit < 8; ++bit)
        if (ArtIndex(kIconArt[row][x + bit]) < 0) mask |= static_cast<BYTE>(0x80 >> bit);
      b.Byte(mask);
    }
  return b;
}

// A 6-byte directory header and one 14-byte entry fill the 20 bytes exactly. The entry ends in the
// id of the RT_ICON resource, not in a file offset, so it must agree with the name given in
// PcxResources.
constexpr auto BuildIconGroup() {
  ResourceBytes<20> b;
  b.Word(0);
  b.Word(1);  // icons
  b.Word(1);  // one of them
  b.Byte(kIconSide);
  b.Byte(kIconSide);
  b.Byte(16);
  b.Byte(0);
  b.Word(1);
  b.Word(4);
  b.Dword(kIconBytes);
  b.Word(kIconId);
  return b;
}

constexpr auto kIconBytesBuilt = BuildIcon();
constexpr auto kIconGroupBytes = BuildIconGroup();
// A buffer that is too full already fails to compile; this catches one that is not filled up,
// whose header would promise more bytes than follow.
static_assert(kIconBytesBuilt.size == kIconBytes);

// ---- The version resource -----------------------------------------------------------
// Blocks of a Win16 version resource: WORD length, WORD value length, the key, padding
// to 4 bytes, the value, padding, the children. A block's length ends with its last
// byte; the next block starts on a 4-byte boundary.
constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;
constexpr DWORD kOsWindows16 = 0x00000001;  // VOS__WINDOWS16
constexpr DWORD kTypeDll = 0x00000002;      // VFT_DLL
// The 13 DWORDs of kFields in FixedFileInfo, 13 * 4 = 52; the two have to change together.
constexpr WORD kFixedFileInfoSize = 52;

struct VersionString {
  const char* key;
  const char* value;
};

constexpr VersionString kVersionStrings[] = {
    {"CompanyName", "The pcxfilter authors"},
    {"FileDescription", "ZSoft\xAE PCX file format import filter"},
    {"FileVersion", "3.7"},
    {"InternalName", "PCX"},
    {"LegalCopyright", "Copyright " PCX_COPYRIGHT},
    {"OriginalFilename", "libpcx.so"},
    {"ProductName", "pcxfilter"},
    {"ProductVersion", "3.10"},
};

// Returns the offset that the matching EndBlock needs. The padding comes before `start` is taken,
// so it counts towards the enclosing block's length but not towards this one's. The length stays 0
// until EndBlock patches it.
template <size_t N>
constexpr size_t BeginBlock(ResourceBytes<N>& b, const char* key, WORD valueLength) {
  b.Align4();
  size_t start = b.size;
  b.Word(0);
  b.Word(valueLength);
  b.String(key);
  b.Align4();
  return start;
}

// Measures up to the current end of the buffer, so blocks must be closed innermost first, before
// anything is added that lies outside them. For CompanyName that is 4 + 12 bytes of header and key
// plus 22 of value: 38. The next block starts two padding bytes later.
template <size_t N>
constexpr void EndBlock(ResourceBytes<N>& b, size_t start) {
  b.PatchWord(start, static_cast<WORD>(b.size - start));
}

constexpr size_t Length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <size_t N>
constexpr void FixedFileInfo(ResourceBytes<N>& b) {
  // Each version takes two DWORDs with two numbers apiece, the more significant one in the high
  // word: 0x0003000A is 3.10.
  constexpr DWORD kFields[] = {
      kFixedFileInfoSignature,
      0x00010000,  // structure version 1.0
      0x0003000A,
      0x00030007,  // file version 3.10.3.7
      0x0003000A,
      0x00000000,  // product version 3.10.0.0
      0x0000003F,
      0x00000000,  // flags mask, flags
      kOsWindows16,
      kTypeDll,
      0,  // no subtype
      0,
      0,  // no date
  };
  for (DWORD field : kFields) b.Dword(field);
}

constexpr auto BuildVersion() {
  ResourceBytes<640> b;
  size_t root = BeginBlock(b, "VS_VERSION_INFO", kFixedFileInfoSize);
  FixedFileInfo(b);
  size_t stringInfo = BeginBlock(b, "StringFileInfo", 0);
  // The key is the language and code page in hexadecimal, 0x0409 and 0x04E4 (1252). It has to
  // match the Translation pair below, by which readers find this table.
  size_t table = BeginBlock(b, "040904E4", 0);
  for (const VersionString& s : kVersionStrings) {
    // The value length includes the terminating zero, hence the + 1.
    size_t entry = BeginBlock(b, s.key, static_cast<WORD>(Length(s.value) + 1));
    b.String(s.value);
    EndBlock(b, entry);
  }
  EndBlock(b, table);
  EndBlock(b, stringInfo);
  size_t varInfo = BeginBlock(b, "VarFileInfo", 0);
  size_t translation = BeginBlock(b, "Translation", 4);
  b.Word(0x0409);  // US English
  b.Word(1252);    // Windows-1252
  EndBlock(b, translation);
  EndBlock(b, varInfo);
  EndBlock(b, root);
  return b;
}

constexpr auto kVersionBytes = BuildVersion();

// Keeps a pointer into `bytes` and copies nothing, so the argument must outlive the table; the
// callers pass namespace-scope constants.
template <size_t N>
MODULERESOURCE Resource(WORD type, LPCSTR name, const ResourceBytes<N>& bytes) {
  return MODULERESOURCE{MAKEINTRESOURCE(type), name, bytes.data.data(),
                        static_cast<DWORD>(bytes.size)};
}

}  // namespace

// The table is a function-local static, so each call returns the same pointer and the caller must
// not free it. `count` may be null.
const MODULERESOURCE* PcxResources(int* count) {
  static const MODULERESOURCE resources[] = {
      Resource(RT_DIALOG, "GETPREFDIALOG", kPrefDialogBytes),
      Resource(RT_DIALOG, "FILTERDIALOG", kFilterDialogBytes),
      Resource(RT_GROUP_ICON, "PCXFILTER", kIconGroupBytes),
      Resource(RT_ICON, MAKEINTRESOURCE(kIconId), kIconBytesBuilt),
      Resource(RT_VERSION, MAKEINTRESOURCE(1), kVersionBytes),
  };
  if (count) *count = static_cast<int>(std::size(resources));
  return resources;
}

const char* PcxModuleDescription() {
  return kDescription;
}

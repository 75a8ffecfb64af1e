// Parsing of Win16 dialog templates into plain records.
#include "user/dlgtemplate.h"

namespace win16::user {
namespace {

// Decodes a template's bytes in one forward pass. Reader holds the position, and its reads return
// false instead of passing the end, so the && chains stop at the first failure. The order of the
// operands in those chains is the order of the fields in the data and must not change.
// ParseDialogTemplate reads the header, then as many items as it announces.
constexpr BYTE kOrdinalMarker = 0xFF;

// Reads the template front to back; any read past the end fails the whole parse.
class Reader {
 public:
  // Only a view is kept; the bytes must outlive the reader.
  explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}

  bool Byte(BYTE* out) {
    if (pos_ >= bytes_.size()) return false;
    *out = bytes_[pos_++];
    return true;
  }
  // Low byte first: 0x34 0x12 gives 0x1234.
  bool Word(WORD* out) {
    BYTE lo, hi;
    if (!Byte(&lo) || !Byte(&hi)) return false;
    *out = static_cast<WORD>(lo | (hi << 8));
    return true;
  }
  bool Short(SHORT* out) {
    WORD w;
    if (!Word(&w)) return false;
    *out = static_cast<SHORT>(w);
    return true;
  }
  bool Dword(DWORD* out) {
    WORD lo, hi;
    if (!Word(&lo) || !Word(&hi)) return false;
    *out = lo | (static_cast<DWORD>(hi) << 16);
    return true;
  }
  bool String(std::string* out) {
    out->clear();
    for (BYTE c; Byte(&c);) {
      if (c == 0) return true;
      out->push_back(static_cast<char>(c));
    }
    // The bytes ran out before the terminating NUL.
    return false;
  }
  // A string, or 0xFF and a WORD id.
  bool StringOrId(std::string* text, WORD* id) {
    *id = 0;
    if (pos_ < bytes_.size() && bytes_[pos_] == kOrdinalMarker) {
      ++pos_;
      text->clear();
      return Word(id);
    }
    return String(text);
  }
  bool Bytes(size_t count, std::vector<BYTE>* out) {
    // Comparing with what is left avoids a sum that could overflow; pos_ never exceeds the size.
    if (bytes_.size() - pos_ < count) return false;
    out->assign(bytes_.begin() + pos_, bytes_.begin() + pos_ + count);
    pos_ += count;
    return true;
  }
  bool PeekPredefined() const { return pos_ < bytes_.size() && (bytes_[pos_] & 0x80); }

 private:
  std::span<const BYTE> bytes_;
  size_t pos_ = 0;
};

const char* PredefinedClass(BYTE code) {
  static const char* const kNames[] = {"BUTTON",  "EDIT",      "STATIC",
                                       "LISTBOX", "SCROLLBAR", "COMBOBOX"};
  // 0x80 gives BUTTON and 0x85 COMBOBOX; 0x86 gives index 6, past the table, and so null.
  BYTE index = static_cast<BYTE>(code - 0x80);
  return index < std::size(kNames) ? kNames[index] : nullptr;
}

bool ParseRect(Reader& r, SHORT* x, SHORT* y, SHORT* cx, SHORT* cy) {
  return r.Short(x) && r.Short(y) && r.Short(cx) && r.Short(cy);
}

bool ParseItemClass(Reader& r, std::string* className) {
  if (!r.PeekPredefined()) return r.String(className);
  BYTE code;
  // Cannot fail, since PeekPredefined has just seen this byte.
  r.Byte(&code);
  const char* name = PredefinedClass(code);
  if (!name) return false;
  *className = name;
  return true;
}

// `extra` is read just before Bytes uses it as the count.
bool ParseItem(Reader& r, DialogItemTemplate* item) {
  BYTE extra;
  return ParseRect(r, &item->x, &item->y, &item->cx, &item->cy) && r.Word(&item->id) &&
         r.Dword(&item->style) && ParseItemClass(r, &item->className) &&
         r.StringOrId(&item->text, &item->textId) && r.Byte(&extra) &&
         r.Bytes(extra, &item->creationData);
}

bool ParseHeader(Reader& r, DialogTemplate* t, BYTE* itemCount) {
  if (!r.Dword(&t->style) || !r.Byte(itemCount) || !ParseRect(r, &t->x, &t->y, &t->cx, &t->cy) ||
      !r.StringOrId(&t->menu, &t->menuId) || !r.String(&t->className) || !r.String(&t->caption))
    return false;
  // Without DS_SETFONT the font fields are absent, and reading them would eat into the first item.
  if (!(t->style & DS_SETFONT)) return true;
  return r.Word(&t->pointSize) && r.String(&t->faceName);
}

}  // namespace

bool ParseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate* out) {
  Reader r(bytes);
  // Filled locally, so a failed parse leaves *out untouched.
  DialogTemplate t;
  BYTE itemCount;
  if (!ParseHeader(r, &t, &itemCount)) return false;
  // The count is one byte, so at most 255 items are made before their data is checked.
  t.items.resize(itemCount);
  for (DialogItemTemplate& item : t.items)
    if (!ParseItem(r, &item)) return false;
  *out = std::move(t);
  return true;
}

}  // namespace win16::user

// wsprintf with the widths of Win16: %d, %i, %u, %x and %X take an int of which 16
// bits count, with 'l' (%ld, %lu, %lx, %lX) a LONG; %c a character; %s a string.
// Flags '-' (left-justify), '0' (pad with zeros) and '#' (0x before hex), a width and
// a precision (least digits, or most characters of a string). The output holds at
// most 1024 bytes with its NUL, as Windows allows.
#include <cstdarg>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

constexpr int kOutputLimit = 1024;

class Output {
 public:
  explicit Output(LPSTR buffer) : buffer_(buffer) {}
  void Put(char c) {
    // One place stays free for the NUL, so at most 1023 characters are stored; later ones are
    // dropped while formatting carries on.
    if (length_ < kOutputLimit - 1) buffer_[length_++] = c;
  }
  void Put(const std::string& s) {
    for (char c : s) Put(c);
  }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    buffer_[length_] = '\0';
    return length_;
  }

 private:
  LPSTR buffer_;
  int length_ = 0;
};

struct Conversion {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  // -1 means no precision was given, which differs from an explicit 0 in both Pad and Digits.
  int precision = -1;
  bool isLong = false;
  char type = 0;
};

int ReadNumber(LPCSTR* p) {
  int n = 0;
  while (**p >= '0' && **p <= '9') {
    // Growth stops once n reaches 1024, so the int cannot overflow (at most 1023 * 10 + 9 =
    // 10239); further digits are still consumed.
    if (n < kOutputLimit) n = n * 10 + (**p - '0');
    ++*p;
  }
  return n;
}

// Reads the specification after '%'; false when the format ends inside it.
bool ReadConversion(LPCSTR* p, Conversion* conversion) {
  // Flags may come in any order or repeat. Leading zeros are taken here, so "08" sets the zero
  // flag and leaves 8 as the width.
  for (;; ++*p) {
    if (**p == '-')
      conversion->left = true;
    else if (**p == '0')
      conversion->zero = true;
    else if (**p == '#')
      conversion->alternate = true;
    else
      break;
  }
  conversion->width = ReadNumber(p);
  if (**p == '.') {
    ++*p;
    // A '.' without digits gives precision 0.
    conversion->precision = ReadNumber(p);
  }
  if (**p == 'l' || **p == 'L') {
    conversion->isLong = true;
    ++*p;
  }
  conversion->type = **p;
  if (conversion->type == '\0') return false;
  ++*p;
  return true;
}

// The prefix is kept apart from the body so that zeros go between them: -5 with "%04d" gives
// "-005". '-' overrides '0', and a precision turns zero padding back into spaces.
void Pad(Output& out, const Conversion& conversion, const char* prefix, const std::string& body) {
  int fill = conversion.width - static_cast<int>(std::strlen(prefix) + body.size());
  if (fill < 0) fill = 0;
  if (conversion.left) {
    out.Put(prefix);
    out.Put(body);
    out.Repeat(' ', fill);
  } else if (conversion.zero && conversion.precision < 0) {
    out.Put(prefix);
    out.Repeat('0', fill);
    out.Put(body);
  } else {
    out.Repeat(' ', fill);
    out.Put(prefix);
    out.Put(body);
  }
}

std::string Digits(DWORD value, unsigned base, bool upper, int precision) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  // The body runs at least once, so 0 yields "0"; an explicit precision of 0 then empties it.
  do {
    s.insert(s.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  if (precision == 0 && s == "0") s.clear();
  if (precision > static_cast<int>(s.size())) s.insert(0, precision - s.size(), '0');
  return s;
}

void FormatSigned(Output& out, const Conversion& conversion, LONG value) {
  // Negating as a DWORD avoids signed overflow for the lowest LONG, -2147483648, whose magnitude
  // does not fit a LONG.
  DWORD magnitude = value < 0 ? 0u - static_cast<DWORD>(value) : static_cast<DWORD>(value);
  Pad(out, conversion, value < 0 ? "-" : "", Digits(magnitude, 10, false, conversion.precision));
}

void FormatUnsigned(Output& out, const Conversion& conversion, DWORD value) {
  bool hex = conversion.type == 'x' || conversion.type == 'X';
  const char* prefix = "";
  if (hex && conversion.alternate && value != 0) prefix = conversion.type == 'X' ? "0X" : "0x";
  Pad(out, conversion, prefix,
      Digits(value, hex ? 16 : 10, conversion.type == 'X', conversion.precision));
}

void FormatString(Output& out, const Conversion& conversion, LPCSTR s) {
  if (!s) s = "(null)";
  size_t length = std::strlen(s);
  // Precision only shortens. The whole string was measured first, so it must end in a NUL even
  // when a precision is given.
  if (conversion.precision >= 0 && static_cast<size_t>(conversion.precision) < length)
    length = conversion.precision;
  Pad(out, conversion, "", std::string(s, length));
}

// args is a reference, so each va_arg moves the caller's list on to the next conversion's
// argument.
void Format(Output& out, const Conversion& conversion, va_list& args) {
  switch (conversion.type) {
    case 'd':
    case 'i': {
      int raw = va_arg(args, int);
      // Without 'l' the value wraps to 16 signed bits: 40000 prints as -25536.
      FormatSigned(out, conversion,
                   conversion.isLong ? static_cast<LONG>(raw) : static_cast<SHORT>(raw));
      return;
    }
    case 'u':
    case 'x':
    case 'X': {
      unsigned raw = va_arg(args, unsigned);
      // Dropping the upper bits makes -1 print as ffff with "%x", but as ffffffff with "%lx".
      FormatUnsigned(out, conversion,
                     conversion.isLong ? static_cast<DWORD>(raw) : static_cast<WORD>(raw));
      return;
    }
    case 'c':
      Pad(out, conversion, "", std::string(1, static_cast<char>(va_arg(args, int))));
      return;
    case 's':
      FormatString(out, conversion, va_arg(args, LPCSTR));
      return;
    default:
      // An unknown type is copied without taking an argument, its width and flags ignored; this is
      // also how "%%" yields '%'.
      out.Put(conversion.type);
      return;
  }
}

}  // namespace

int wsprintf(LPSTR buffer, LPCSTR format, ...) {
  if (!buffer) return 0;
  Output out(buffer);
  va_list args;
  va_start(args, format);
  for (LPCSTR p = format ? format : ""; *p;) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Conversion conversion;
    // A format ending inside a specification drops that piece; the text before it is still
    // terminated and counted.
    if (!ReadConversion(&p, &conversion)) break;
    Format(out, conversion, args);
  }
  va_end(args);
  return out.Finish();
}

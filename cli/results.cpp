/*
 * Composes the program's one-line messages and sends them to standard error. The library's part
 * comes from pcx_last_message, so a message has to be built before another failing call replaces
 * it. Escaping is left to PrintLine, so callers pass names as they are.
 */
#include "results.h"

#include <cstdio>

#include "pcxhost.h"

std::string ErrorLine(std::string_view subject, std::string_view message) {
  std::string line = "pcxfilter: ";
  line.append(subject);
  line.append(": ");
  line.append(message);
  return line;
}

std::string LibraryLine() {
  return std::string("pcxfilter: ") + pcx_last_message();
}

std::string OutputName(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

// The status only chooses which option to mention. Other values, including the default 0 of
// LibraryLine, give the message unchanged.
std::string LibraryCause(int status) {
  std::string cause = pcx_last_message();
  switch (status) {
    case PCX_ERR_TOO_LARGE:
      return cause + " (--max-pixels)";
    case PCX_ERR_BUDGET:
      return cause + " (--max-work)";
    case PCX_ERR_TRUNCATED:
      return cause + " (--strict)";
  }
  return cause;
}

std::string LibraryLine(std::string_view subject, int status) {
  return ErrorLine(subject, LibraryCause(status));
}

namespace {

// One hex digit for each half of the byte: 0x1B becomes \x1b.
void AppendByte(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text counts as none, which also keeps the loop below in
  // bounds: E2 82 at the very end needs three bytes and has two.
  if (n == 0 || at + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

// Well-formed UTF-8 is copied whole, so C3 A9 stays a letter, but C2 85 is the control U+0085 and
// comes out as \xc2\x85. A backslash already in the text is not doubled, so the result cannot be
// reliably turned back.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
      ++i;
    } else if (size_t n = c >= 0x80 ? Utf8Length(text, i) : 0;
               n > 0 && !(c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // A control character, a C1 control (U+0080 to U+009F), or a byte that is not UTF-8.
      for (size_t end = i + (n > 0 ? n : 1); i < end; ++i)
        AppendByte(out, static_cast<unsigned char>(text[i]));
    }
  }
  return out;
}

void PrintLine(const std::string& line) {
  std::string shown = EscapeControls(line);
  shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

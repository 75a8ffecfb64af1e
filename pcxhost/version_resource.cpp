/*
 * Splits a version resource into nested blocks and turns its texts into UTF-8. The spans of a
 * VersionBlock point into the caller's bytes, which must outlive it; only the key is copied.
 */
#include "version_resource.h"

#include <algorithm>
#include <cstring>

#include "metafile_records.h"

namespace {

size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

}  // namespace

std::optional<VersionBlock> ReadVersionBlock(std::span<const BYTE> bytes) {
  if (bytes.size() < 4) return {};
  size_t length = LoadWord(bytes.data());
  size_t valueLength = LoadWord(bytes.data() + 2);
  if (length < 4 || length > bytes.size()) return {};
  std::span<const BYTE> block = bytes.first(length);
  const BYTE* keyEnd = static_cast<const BYTE*>(std::memchr(block.data() + 4, 0, length - 4));
  if (!keyEnd) return {};
  VersionBlock out;
  out.key.assign(reinterpret_cast<const char*>(block.data() + 4),
                 static_cast<size_t>(keyEnd - (block.data() + 4)));
  // With a key of 8 letters the NUL is at offset 12, so 13 is rounded up and the value starts at
  // 16.
  size_t valueStart = Align4(static_cast<size_t>(keyEnd - block.data()) + 1);
  if (valueStart + valueLength > length) return {};
  out.value = block.subspan(valueStart, valueLength);
  size_t childStart = std::min(Align4(valueStart + valueLength), length);
  out.children = block.subspan(childStart);
  // Rounded up to reach the next sibling, so it can pass the end of `bytes` after a last block
  // without padding; ForEachVersionChild tests for that.
  out.length = Align4(length);
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      out += '?';
    } else {
      // Two bytes of UTF-8: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string VersionText(std::span<const BYTE> value) {
  std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  return Cp1252ToUtf8(text.substr(0, text.find('\0')));
}

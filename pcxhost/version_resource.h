// A 16-bit version resource: blocks of a length, a value length, a key and a value,
// with the blocks inside them, each aligned to 4 bytes from the resource's start.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct VersionBlock {
  std::string key;
  std::span<const BYTE> value;
  std::span<const BYTE> children;
  size_t length;
};

std::optional<VersionBlock> ReadVersionBlock(std::span<const BYTE> bytes);

template <typename Visit>
void ForEachVersionChild(std::span<const BYTE> children, Visit&& visit) {
  while (std::optional<VersionBlock> child = ReadVersionBlock(children)) {
    visit(*child);
    if (child->length >= children.size()) break;
    children = children.subspan(child->length);
  }
}

// The resource's texts are in code page 1252; callers want UTF-8. Its upper half
// from 0xA0 is Latin-1; the few letters below that are given as '?'.
std::string Cp1252ToUtf8(std::string_view text);
// A text value up to its NUL, in UTF-8.
std::string VersionText(std::span<const BYTE> value);

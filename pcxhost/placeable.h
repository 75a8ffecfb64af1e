// The 22-byte header of a placeable metafile file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>

constexpr DWORD kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;

struct PlaceableHeader {
  RECT bounds;
  WORD unitsPerInch;
};

// The header's bytes: key, handle 0, bounds, units per inch, reserved 0, and the
// checksum, the XOR of the ten 16-bit words before it.
void BuildPlaceableHeader(const PlaceableHeader& header, BYTE out[kPlaceableSize]);
// The header at the start of a file, when the file begins with the key.
std::optional<PlaceableHeader> ParsePlaceableHeader(std::span<const BYTE> bytes);

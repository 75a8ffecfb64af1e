/*
 * Converts between a header structure and its 22 bytes in a file, one 16-bit word at a time
 * through two helpers. The low byte goes first whatever the host's byte order.
 */
#include "placeable.h"

namespace {

void PutWord(BYTE* out, WORD value) {
  out[0] = static_cast<BYTE>(value);
  out[1] = static_cast<BYTE>(value >> 8);
}

WORD GetWord(const BYTE* in) {
  return static_cast<WORD>(in[0] | in[1] << 8);
}

}  // namespace

void BuildPlaceableHeader(const PlaceableHeader& header, BYTE out[kPlaceableSize]) {
  PutWord(out + 0, static_cast<WORD>(kPlaceableKey));
  PutWord(out + 2, static_cast<WORD>(kPlaceableKey >> 16));
  PutWord(out + 4, 0);
  PutWord(out + 6, static_cast<WORD>(header.bounds.left));
  PutWord(out + 8, static_cast<WORD>(header.bounds.top));
  PutWord(out + 10, static_cast<WORD>(header.bounds.right));
  PutWord(out + 12, static_cast<WORD>(header.bounds.bottom));
  PutWord(out + 14, header.unitsPerInch);
  PutWord(out + 16, 0);
  PutWord(out + 18, 0);
  WORD checksum = 0;
  // XORs the words at offsets 0 to 18, so they must all be stored before this loop.
  for (int i = 0; i < 10; ++i) checksum ^= GetWord(out + 2 * i);
  PutWord(out + 20, checksum);
}

std::optional<PlaceableHeader> ParsePlaceableHeader(std::span<const BYTE> bytes) {
  // The length test comes first, as the reads below reach byte 15.
  if (bytes.size() < kPlaceableSize) return {};
  DWORD key = GetWord(bytes.data()) | static_cast<DWORD>(GetWord(bytes.data() + 2)) << 16;
  if (key != kPlaceableKey) return {};
  PlaceableHeader header;
  // The cast through SHORT restores the sign: 0xFFF6 becomes -10, not 65526.
  header.bounds.left = static_cast<SHORT>(GetWord(bytes.data() + 6));
  header.bounds.top = static_cast<SHORT>(GetWord(bytes.data() + 8));
  header.bounds.right = static_cast<SHORT>(GetWord(bytes.data() + 10));
  header.bounds.bottom = static_cast<SHORT>(GetWord(bytes.data() + 12));
  header.unitsPerInch = GetWord(bytes.data() + 14);
  return header;
}

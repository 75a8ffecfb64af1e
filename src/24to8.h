// 24-to-8 colour reduction: histogram at 5 bits a channel, 235 colours chosen from
// the picture, a nearest-colour map, and the mapping of rows.
#pragma once

#include "filter/filterblock.h"

constexpr WORD MAP_SIZE = 32768;
constexpr WORD CHOSEN_COLORS = 235;
constexpr WORD MAX_CANDIDATES = 8192;

// Counts are 32-bit, so that a colour that occurs more than 65535 times is counted
// exactly; packed, so the 8192 records fit the local heap.
#pragma pack(push, 1)
struct ColorCount {
  WORD color;
  DWORD count;
};
#pragma pack(pop)
static_assert(sizeof(ColorCount) == 6);

WORD BuildColorMap(FilterBlock& block, RGBQUAD* colorTable);
void ApplyColorMap(FilterBlock& block, BYTE* rows, WORD rowCount);
WORD MapRowTo8(FilterBlock& block, const BYTE* src, BYTE* dst);
SHORT ColorDistance(WORD a, WORD b);
BYTE NearestColor(const ColorCount* list, WORD color);
// map[c] = NearestColor(list, c) for every colour c that occurs (histogram[c] not 0);
// the other bytes of the map are left as they are.
void MapNearestColors(const ColorCount* list, const DWORD* histogram, BYTE* map);
int CompareCounts(const void* a, const void* b);
[[noreturn]] void AssertFailed(const char* expression, const char* file, int line);

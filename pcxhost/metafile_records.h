// A reader of Windows metafile bytes: the header, one record at a time, and the
// fields of the device-independent bitmap records. Every read is bounded by the
// bytes given, whatever the sizes inside them say.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>

inline WORD LoadWord(const BYTE* p) {
  return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD LoadLong(const BYTE* p) {
  return LoadWord(p) | static_cast<DWORD>(LoadWord(p + 2)) << 16;
}
inline void StoreWord(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void StoreLong(BYTE* p, DWORD v) {
  StoreWord(p, static_cast<WORD>(v));
  StoreWord(p + 2, static_cast<WORD>(v >> 16));
}

constexpr size_t kMetaHeaderSize = 18;
constexpr size_t kRecordHead = 6;  // rdSize and rdFunction

struct MetaRecord {
  std::span<const BYTE> bytes;  // the whole record
  WORD function;

  size_t paramCount() const { return (bytes.size() - kRecordHead) / 2; }
  // Parameter word i, 0 past the end.
  WORD Param(size_t i) const {
    return i < paramCount() ? LoadWord(bytes.data() + kRecordHead + 2 * i) : 0;
  }
  SHORT SignedParam(size_t i) const { return static_cast<SHORT>(Param(i)); }
  DWORD LongParam(size_t i) const { return Param(i) | static_cast<DWORD>(Param(i + 1)) << 16; }
};

struct MetaFileView {
  std::span<const BYTE> bytes;  // header and records
  WORD headerWords;
  WORD objects;  // mtNoObjects
};

// The header of metafile bytes; none when they do not start with one.
std::optional<MetaFileView> ViewMetaFile(std::span<const BYTE> bytes);

// Calls visit(record) for each record up to and without the end record. Returns
// false when a record is damaged: shorter than its head or running past the bytes.
template <typename Visit>
bool ForEachRecord(const MetaFileView& view, Visit&& visit) {
  size_t offset = static_cast<size_t>(view.headerWords) * 2;
  while (offset + kRecordHead <= view.bytes.size()) {
    DWORD words = LoadLong(view.bytes.data() + offset);
    WORD function = LoadWord(view.bytes.data() + offset + 4);
    if (function == META_EOF) return true;
    if (words < 3 || words > (view.bytes.size() - offset) / 2) return false;
    visit(MetaRecord{view.bytes.subspan(offset, static_cast<size_t>(words) * 2), function});
    offset += static_cast<size_t>(words) * 2;
  }
  return false;
}

// Does this record create an object in the metafile's object table?
bool CreatesObject(WORD function);

// A device-independent bitmap record (StretchDIBits), its fields as recorded.
struct DibRecord {
  DWORD rop;
  WORD usage;
  SHORT srcHeight, srcWidth, ySrc, xSrc;
  SHORT destHeight, destWidth, yDest, xDest;
  BITMAPINFOHEADER info;
  size_t infoOffset;   // from the start of the record
  size_t tableOffset;  // the colour table: entries of 2 (DIB_PAL_COLORS) or 4 bytes
  size_t tableEntries;
  size_t bitsOffset;  // the pixels: the rest of the record
  size_t bitsSize;
  size_t bitsNeeded;  // rows times stride for an uncompressed bitmap, else 0

  size_t tableBytes() const { return tableEntries * (usage == DIB_PAL_COLORS ? 2 : 4); }
};
constexpr size_t kStretchDibParams = 22;  // rop, usage and eight coordinates

// The bitmap of a META_STRETCHDIB; none when the record is too short for what its
// header says.
std::optional<DibRecord> ParseStretchDib(const MetaRecord& record);

// Where a record draws, in logical units; none for records that draw nothing.
std::optional<RECT> RecordDestination(const MetaRecord& record);

// The area a metafile without a placeable header draws on: its window, when it
// sets one, else the union of where its bitmaps and rectangles land. None when it
// draws nothing of that kind.
std::optional<RECT> PictureExtent(const MetaFileView& view);
// Whether a metafile sets its own mapping mode, window or viewport.
bool SetsMapping(const MetaFileView& view);

// The records that draw something the platform's player does not draw (text,
// polygons, ellipses, ...), counted by kind, as "3 text records, 1 polygon"; empty
// when there are none.
std::string UndrawnRecords(const MetaFileView& view);

// Metafile bytes for tests: decoding into records, a readable form of each record
// for golden-bytes diffs, record-by-record comparison, and the placeable header
// that files for other readers carry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "windows.h"

namespace wmf {

struct Record {
  size_t offset = 0;  // of the record in the metafile, in bytes
  DWORD words = 0;    // the record's size field
  WORD function = 0;
  std::vector<BYTE> params;  // the bytes after the 6-byte prefix

  size_t Count() const { return params.size() / 2; }
  WORD Word(size_t i) const;  // 0 past the end
  DWORD Dword(size_t i) const { return Word(i) | (DWORD{Word(i + 1)} << 16); }
};

struct Decoded {
  METAHEADER header{};
  std::vector<Record> records;  // through META_EOF, or up to the first record that does not fit
  bool complete = false;        // every record fitted and META_EOF was reached
};

Decoded DecodeMetafile(std::span<const BYTE> bytes);
// Records alone, from the first byte (no header).
std::vector<Record> DecodeRecords(std::span<const BYTE> bytes);
void DecodeRecords(std::span<const BYTE> bytes, size_t offset, Decoded* into);

// "META_STRETCHDIB", or "0x0ABC" for a function this decoder does not name.
std::string RecordName(WORD function);
// One line: the name, the parameters as the call passed them, a DIB's header fields.
std::string FormatRecord(const Record& record);
std::string FormatHeader(const METAHEADER& header);

// The bytes of a live metafile (a copy; the metafile stays).
std::vector<BYTE> Bytes(HMETAFILE metafile);
// Little-endian bytes of a sequence of words, as expected metafiles are written out.
std::vector<BYTE> FromWords(std::initializer_list<WORD> words);

// One record's bytes: size, function, the parameter words, then the tail bytes
// padded to a word.
std::vector<BYTE> RecordOf(WORD function, std::initializer_list<WORD> params,
                           std::span<const BYTE> tail = {});
// A memory metafile of the records and META_EOF, with a header that counts them
// (mtNoObjects as given).
std::vector<BYTE> MetafileOf(std::initializer_list<std::vector<BYTE>> records, WORD objects = 0);

// Equal when every record is; otherwise the message shows the first record that
// differs, decoded, on both sides.
::testing::AssertionResult SameRecords(const std::vector<Record>& actual,
                                       const std::vector<Record>& expected);
// Equal when the headers and every record are; otherwise the message shows the
// first record that differs, decoded, on both sides.
::testing::AssertionResult SameMetafile(std::span<const BYTE> actual,
                                        std::span<const BYTE> expected);

// The 22-byte header of a placeable metafile file: key 0x9AC6CDD7, handle 0, the
// bounding box, units per inch, reserved 0, checksum (XOR of the first 10 words).
std::vector<BYTE> PlaceableHeader(RECT bounds, WORD unitsPerInch);

}  // namespace wmf

/*
 * Turns metafile bytes into records and back, and explains how two metafiles differ.
 * DecodeMetafile copies the header and hands the rest to DecodeRecords, whose records FormatRecord
 * prints and SameRecords compares; SameMetafile joins these steps for whole metafiles. In the
 * other direction FromWords and RecordOf write little-endian words, and MetafileOf joins records
 * behind a header it works out. Size fields in headers and records count 16-bit words, whereas
 * offsets and vector sizes count bytes, which is why factors of 2 recur.
 */
#include "support/wmf_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "testing.h"
#include "winhost.h"

namespace wmf {
namespace {

struct Name {
  WORD function;
  const char* name;
};

constexpr Name kNames[] = {
    {META_EOF, "META_EOF"},
    {META_REALIZEPALETTE, "META_REALIZEPALETTE"},
    {META_SETPALENTRIES, "META_SETPALENTRIES"},
    {META_SETBKMODE, "META_SETBKMODE"},
    {META_SETMAPMODE, "META_SETMAPMODE"},
    {META_SETROP2, "META_SETROP2"},
    {META_SETPOLYFILLMODE, "META_SETPOLYFILLMODE"},
    {META_SETSTRETCHBLTMODE, "META_SETSTRETCHBLTMODE"},
    {META_RESTOREDC, "META_RESTOREDC"},
    {META_SELECTPALETTE, "META_SELECTPALETTE"},
    {META_SELECTOBJECT, "META_SELECTOBJECT"},
    {META_SETBKCOLOR, "META_SETBKCOLOR"},
    {META_SETTEXTCOLOR, "META_SETTEXTCOLOR"},
    {META_SETWINDOWORG, "META_SETWINDOWORG"},
    {META_SETWINDOWEXT, "META_SETWINDOWEXT"},
    {META_SETVIEWPORTORG, "META_SETVIEWPORTORG"},
    {META_SETVIEWPORTEXT, "META_SETVIEWPORTEXT"},
    {META_OFFSETWINDOWORG, "META_OFFSETWINDOWORG"},
    {META_SCALEWINDOWEXT, "META_SCALEWINDOWEXT"},
    {META_OFFSETVIEWPORTORG, "META_OFFSETVIEWPORTORG"},
    {META_SCALEVIEWPORTEXT, "META_SCALEVIEWPORTEXT"},
    {META_LINETO, "META_LINETO"},
    {META_MOVETO, "META_MOVETO"},
    {META_DELETEOBJECT, "META_DELETEOBJECT"},
    {META_CREATEPALETTE, "META_CREATEPALETTE"},
    {META_CREATEBRUSHINDIRECT, "META_CREATEBRUSHINDIRECT"},
    {META_CREATEPENINDIRECT, "META_CREATEPENINDIRECT"},
    {META_CREATEFONTINDIRECT, "META_CREATEFONTINDIRECT"},
    {META_RECTANGLE, "META_RECTANGLE"},
    {META_SETPIXEL, "META_SETPIXEL"},
    {META_PATBLT, "META_PATBLT"},
    {META_SAVEDC, "META_SAVEDC"},
    {META_BITBLT, "META_BITBLT"},
    {META_STRETCHBLT, "META_STRETCHBLT"},
    {META_TEXTOUT, "META_TEXTOUT"},
    {META_DIBBITBLT, "META_DIBBITBLT"},
    {META_DIBSTRETCHBLT, "META_DIBSTRETCHBLT"},
    {META_SETDIBTODEV, "META_SETDIBTODEV"},
    {META_STRETCHDIB, "META_STRETCHDIB"},
};

// The digit count is a minimum width: 0x2A with 4 digits gives 0x002A, and a longer value is
// printed whole.
std::string Hex(DWORD value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// Coordinates are read as unsigned words, so 0xFFF6 has to become -10 before it is printed.
int Signed(WORD w) {
  return static_cast<SHORT>(w);
}

// The DIB behind the first `skip` parameter words: its header and the sizes of
// its table and bits as the record holds them.
std::string FormatDib(const Record& r, size_t skip) {
  // The check guards the copy, which would otherwise read past a truncated record, and the
  // subtraction below, which would wrap.
  if (r.params.size() < skip * 2 + sizeof(BITMAPINFOHEADER)) return " dib: (short)";
  BITMAPINFOHEADER h;
  std::memcpy(&h, r.params.data() + skip * 2, sizeof h);
  std::ostringstream out;
  out << " dib: size " << h.biSize << ", " << h.biWidth << " x " << h.biHeight << ", planes "
      << h.biPlanes << ", " << h.biBitCount << " bits, compression " << h.biCompression
      << ", sizeImage " << h.biSizeImage << ", clrUsed " << h.biClrUsed << ", clrImportant "
      << h.biClrImportant << "; then " << r.params.size() - skip * 2 - sizeof h << " bytes";
  return out.str();
}

std::string Words(const Record& r, size_t from) {
  std::ostringstream out;
  for (size_t i = from; i < r.Count(); ++i) out << (i > from ? " " : "") << Hex(r.Word(i), 4);
  return out.str();
}

// Does no bounds check, unlike Record::Word, so the caller must know that offset + 1 is inside the
// span.
WORD ReadWord(std::span<const BYTE> bytes, size_t offset) {
  return static_cast<WORD>(bytes[offset] | (bytes[offset + 1] << 8));
}

DWORD ReadDword(std::span<const BYTE> bytes, size_t offset) {
  return ReadWord(bytes, offset) | (DWORD{ReadWord(bytes, offset + 2)} << 16);
}

}  // namespace

WORD Record::Word(size_t i) const {
  // Needs both bytes: with 5 parameter bytes, word 2 would need byte 5 and reads as 0. A short
  // record is therefore printed with zeros for the words it lacks.
  if (i * 2 + 1 >= params.size()) return 0;
  return static_cast<WORD>(params[i * 2] | (params[i * 2 + 1] << 8));
}

Decoded DecodeMetafile(std::span<const BYTE> bytes) {
  Decoded decoded;
  // A buffer shorter than the header gives a zeroed header, no records and complete left false.
  if (bytes.size() < sizeof(METAHEADER)) return decoded;
  std::memcpy(&decoded.header, bytes.data(), sizeof(METAHEADER));
  DecodeRecords(bytes, sizeof(METAHEADER), &decoded);
  return decoded;
}

std::vector<Record> DecodeRecords(std::span<const BYTE> bytes) {
  Decoded decoded;
  DecodeRecords(bytes, 0, &decoded);
  return decoded.records;
}

// Appends records from offset on until META_EOF or the first record that does not fit. Only
// META_EOF sets complete, and bytes after it are ignored. The offset must not exceed the size, or
// the subtraction in the loop wraps; each accepted record keeps that true.
void DecodeRecords(std::span<const BYTE> bytes, size_t offset, Decoded* into) {
  Decoded& decoded = *into;
  while (bytes.size() - offset >= 6) {
    Record r;
    r.offset = offset;
    r.words = ReadDword(bytes, offset);
    r.function = ReadWord(bytes, offset + 4);
    // Fewer than 3 words cannot hold the prefix, and a size of 0 would never advance the loop. The
    // product is taken in 64 bits because 0x80000003 * 2 is 6 in 32 bits and would pass as a
    // record that fits.
    if (r.words < 3 || uint64_t{r.words} * 2 > bytes.size() - offset) return;
    r.params.assign(bytes.begin() + offset + 6, bytes.begin() + offset + r.words * 2);
    decoded.records.push_back(std::move(r));
    offset += size_t{decoded.records.back().words} * 2;
    if (decoded.records.back().function == META_EOF) {
      decoded.complete = true;
      return;
    }
  }
}

std::string RecordName(WORD function) {
  for (const Name& n : kNames)
    if (n.function == function) return n.name;
  return Hex(function, 4);
}

// Records hold a call's parameters last first, so the word indices run downwards to print x, y,
// width and height in call order. The DIB records give FormatDib the number of words before the
// bitmap, such as 11 for META_STRETCHDIB: two for the raster operation, one for the usage and
// eight for the rectangles.
std::string FormatRecord(const Record& r) {
  std::ostringstream out;
  out << RecordName(r.function) << " (" << r.words << " words at byte " << r.offset << ")";
  switch (r.function) {
    case META_STRETCHDIB:
      out << " rop " << Hex(r.Dword(0), 8) << ", usage " << r.Word(2) << ", dest "
          << Signed(r.Word(10)) << "," << Signed(r.Word(9)) << " " << Signed(r.Word(8)) << "x"
          << Signed(r.Word(7)) << ", src " << Signed(r.Word(6)) << "," << Signed(r.Word(5)) << " "
          << Signed(r.Word(4)) << "x" << Signed(r.Word(3)) << ";" << FormatDib(r, 11);
      return out.str();
    case META_SETDIBTODEV:
      out << " usage " << r.Word(0) << ", lines " << r.Word(1) << " from " << r.Word(2) << ", dest "
          << Signed(r.Word(8)) << "," << Signed(r.Word(7)) << " " << Signed(r.Word(6)) << "x"
          << Signed(r.Word(5)) << ", src " << Signed(r.Word(4)) << "," << Signed(r.Word(3)) << ";"
          << FormatDib(r, 9);
      return out.str();
    case META_DIBSTRETCHBLT:
      out << " rop " << Hex(r.Dword(0), 8) << ";" << FormatDib(r, 10);
      return out.str();
    case META_DIBBITBLT:
      out << " rop " << Hex(r.Dword(0), 8) << ";" << FormatDib(r, 8);
      return out.str();
    case META_PATBLT:
      out << " rop " << Hex(r.Dword(0), 8) << ", " << Signed(r.Word(5)) << "," << Signed(r.Word(4))
          << " " << Signed(r.Word(3)) << "x" << Signed(r.Word(2));
      return out.str();
    case META_CREATEPALETTE:
      out << " version " << Hex(r.Word(0), 4) << ", " << r.Word(1) << " entries:";
      // Entries take 4 bytes each, red, green, blue and flags, so 16, 32, 48, 0 prints as
      // 0x102030. The loop ends with the bytes present, whatever the count field says, and after
      // 64 entries at the latest.
      for (size_t i = 4; i + 4 <= r.params.size() && i < 4 + 64 * 4; i += 4)
        out << " " << Hex((r.params[i] << 16) | (r.params[i + 1] << 8) | r.params[i + 2], 6);
      return out.str();
    default:
      out << " " << Words(r, 0);
      return out.str();
  }
}

std::string FormatHeader(const METAHEADER& h) {
  std::ostringstream out;
  out << "header: type " << h.mtType << ", header size " << h.mtHeaderSize << ", version "
      << Hex(h.mtVersion, 4) << ", size " << h.mtSize << " words, objects " << h.mtNoObjects
      << ", largest record " << h.mtMaxRecord << ", parameters " << h.mtNoParameters;
  return out.str();
}

std::vector<BYTE> Bytes(HMETAFILE metafile) {
  const BYTE* data = Win16GetMetaFileData(metafile);
  // Without data the result is empty, which DecodeMetafile treats as too short for a header.
  return data ? std::vector<BYTE>(data, data + Win16GetMetaFileSize(metafile))
              : std::vector<BYTE>{};
}

std::vector<BYTE> FromWords(std::initializer_list<WORD> words) {
  std::vector<BYTE> bytes;
  for (WORD w : words) {
    bytes.push_back(static_cast<BYTE>(w));
    bytes.push_back(static_cast<BYTE>(w >> 8));
  }
  return bytes;
}

std::vector<BYTE> RecordOf(WORD function, std::initializer_list<WORD> params,
                           std::span<const BYTE> tail) {
  // The tail is rounded up to whole words: 2 parameters and 5 tail bytes make 3 + 2 + 3 = 8 words,
  // 16 bytes with the zero pad. Without the pad the next record would not start where this size
  // says.
  size_t words = 3 + params.size() + (tail.size() + 1) / 2;
  std::vector<BYTE> bytes =
      FromWords({static_cast<WORD>(words), static_cast<WORD>(words >> 16), function});
  for (WORD w : params)
    bytes.insert(bytes.end(), {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)});
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  if (tail.size() % 2) bytes.push_back(0);
  return bytes;
}

std::vector<BYTE> MetafileOf(std::initializer_list<std::vector<BYTE>> records, WORD objects) {
  std::vector<BYTE> body;
  DWORD largest = 3;
  for (const std::vector<BYTE>& r : records) {
    body.insert(body.end(), r.begin(), r.end());
    largest = std::max<DWORD>(largest, static_cast<DWORD>(r.size() / 2));
  }
  std::vector<BYTE> eof = RecordOf(META_EOF, {});
  body.insert(body.end(), eof.begin(), eof.end());
  // Adds the 9 header words: with no records the body is the 6 bytes of META_EOF and the size is
  // 12.
  DWORD size = static_cast<DWORD>(9 + body.size() / 2);
  std::vector<BYTE> bytes =
      FromWords({1, 9, 0x0300, static_cast<WORD>(size), static_cast<WORD>(size >> 16), objects,
                 static_cast<WORD>(largest), static_cast<WORD>(largest >> 16), 0});
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

::testing::AssertionResult SameRecords(const std::vector<Record>& actual,
                                       const std::vector<Record>& expected) {
  // Runs to the end of the longer list, so a missing or extra record counts as a difference.
  // Offsets are not compared.
  size_t n = std::max(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (i < actual.size() && i < expected.size() && actual[i].words == expected[i].words &&
        actual[i].function == expected[i].function && actual[i].params == expected[i].params)
      continue;
    auto side = [&](const std::vector<Record>& records) {
      return i < records.size() ? FormatRecord(records[i]) : std::string("(no record)");
    };
    ::testing::AssertionResult failure = ::testing::AssertionFailure()
                                         << "record " << i << " differs:\n  actual   "
                                         << side(actual) << "\n  expected " << side(expected);
    if (i < actual.size() && i < expected.size()) {
      const std::vector<BYTE>& a = actual[i].params;
      const std::vector<BYTE>& e = expected[i].params;
      // The four-iterator form stops at the end of the shorter vector. When one is a prefix of the
      // other, the shorter side prints "end"; when only the function or size differs, both do.
      auto at = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
      size_t byte = at.first - a.begin();
      failure << "\n  first difference at parameter byte " << byte << " (word " << byte / 2
              << "): actual " << (at.first != a.end() ? Hex(*at.first, 2) : "end") << ", expected "
              << (at.second != e.end() ? Hex(*at.second, 2) : "end");
    }
    return failure;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameMetafile(std::span<const BYTE> actual,
                                        std::span<const BYTE> expected) {
  Decoded a = DecodeMetafile(actual), e = DecodeMetafile(expected);
  if (std::memcmp(&a.header, &e.header, sizeof(METAHEADER)) != 0)
    return ::testing::AssertionFailure() << "\n  actual   " << FormatHeader(a.header)
                                         << "\n  expected " << FormatHeader(e.header);
  ::testing::AssertionResult same = SameRecords(a.records, e.records);
  if (!same) return same;
  // Decoding stops at META_EOF or at a record that does not fit, so extra bytes beyond that point
  // are noticed here through the length.
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << "lengths differ: " << actual.size() << " bytes, expected " << expected.size();
  return ::testing::AssertionSuccess();
}

std::vector<BYTE> PlaceableHeader(RECT bounds, WORD unitsPerInch) {
  // The key is split low word first. The bounds are cut to 16 bits, so they must lie between
  // -32768 and 32767.
  const WORD words[10] = {0xCDD7,
                          0x9AC6,
                          0,
                          static_cast<WORD>(bounds.left),
                          static_cast<WORD>(bounds.top),
                          static_cast<WORD>(bounds.right),
                          static_cast<WORD>(bounds.bottom),
                          unitsPerInch,
                          0,
                          0};
  WORD checksum = 0;
  // For bounds 0, 0, 1440, 1440 at 1440 units per inch, the equal right and bottom cancel out,
  // leaving 0xCDD7 ^ 0x9AC6 ^ 0x05A0 = 0x52B1, stored as B1 52.
  for (WORD w : words) checksum ^= w;
  std::vector<BYTE> bytes;
  for (WORD w : words) {
    bytes.push_back(static_cast<BYTE>(w));
    bytes.push_back(static_cast<BYTE>(w >> 8));
  }
  bytes.push_back(static_cast<BYTE>(checksum));
  bytes.push_back(static_cast<BYTE>(checksum >> 8));
  return bytes;
}

}  // namespace wmf

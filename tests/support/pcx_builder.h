// PCX files built in memory for tests (any header, any layout, run-length or
// uncompressed lines, explicit runs, a trailing palette, truncation), and a host I/O
// procedure over an in-memory file that records every call.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pcxtest {

using Bytes = std::vector<BYTE>;

// The 128 header bytes, field by field; the defaults are a one-pixel version-5
// picture of one 8-bit plane.
struct PcxHeaderFields {
  BYTE manufacturer = 10;
  BYTE version = 5;
  BYTE encoding = 1;
  BYTE planeBits = 8;
  SHORT xMin = 0;
  SHORT yMin = 0;
  SHORT xMax = 0;
  SHORT yMax = 0;
  WORD hDpi = 0;
  WORD vDpi = 0;
  std::array<BYTE, 48> palette16{};
  BYTE reserved = 0;
  BYTE planes = 1;
  WORD bytesPerLine = 2;
  WORD paletteInfo = 1;
  std::array<BYTE, 58> filler{};
};

// A header of width x height pixels in `planes` planes of `planeBits` bits, with
// the smallest even bytesPerLine that holds one plane of a line, plus `padding`.
PcxHeaderFields Layout(BYTE version, BYTE planes, BYTE planeBits, int width, int height,
                       int padding = 0);

// The header as it stands in a file: 128 bytes, 16-bit fields little-endian.
Bytes HeaderBytes(const PcxHeaderFields& header);

// The run-length code of a decoded line, as one stream (runs may cross planes):
// runs of up to 63 equal bytes, and a single byte of 192 or more as a run of one.
Bytes EncodeRuns(std::span<const BYTE> line);

// A decoded line of several planes: each plane's bytes padded with `pad` to
// bytesPerLine, plane 0 first.
Bytes PlanarLine(const std::vector<Bytes>& planes, WORD bytesPerLine, BYTE pad = 0);

// A version-5 picture of three 8-bit planes, more colours than a palette holds: pixel
// (x, y) is (x * 8, y * 13, (x + y) * 5). `dpi` 0 leaves the resolution unset.
Bytes TrueColourGradient(int width, int height, WORD dpi = 0);

// A version-5 picture of one 8-bit plane with its palette at the end: pixel (x, y)
// is index x * 7 + y * 11 + seed, colour i is (i, 255 - i, i * 7). `dpi` 0 leaves
// the resolution unset.
Bytes EightBitRamp(int width, int height, int seed = 0, WORD dpi = 0);

class PcxBuilder {
 public:
  explicit PcxBuilder(const PcxHeaderFields& header) : header_(header) {}

  const PcxHeaderFields& header() const { return header_; }
  // planes x bytesPerLine: the bytes of one decoded line.
  size_t LineLength() const;

  // One decoded line of LineLength() bytes, stored as the header's encoding says:
  // as it stands for encoding 0, otherwise run-length coded plane by plane, as
  // writers do (Run and Raw make runs that cross planes).
  PcxBuilder& Line(std::span<const BYTE> decoded);
  PcxBuilder& Lines(const std::vector<Bytes>& decoded);
  // The count byte 0xC0 | count (count below 64), then the data byte.
  PcxBuilder& Run(BYTE count, BYTE value);
  // Stream bytes as they stand.
  PcxBuilder& Raw(const Bytes& bytes);
  // The 769-byte block at the end of the file: the marker, then 768 bytes of
  // colour triples (`rgb` padded with zeros).
  PcxBuilder& Palette(BYTE marker, const Bytes& rgb);
  // The file is cut to its first `size` bytes.
  PcxBuilder& Truncate(size_t size);

  Bytes Build() const;

 private:
  PcxHeaderFields header_;
  Bytes stream_;
  std::optional<Bytes> palette_;
  std::optional<size_t> truncate_;
};

// A DCX file of `pages`: the key 0x3ADE68B1, the table of page offsets in page
// order ended by 0, then the pages, laid out in the order `placement` gives (page
// indices from 0; every page by default).
Bytes DcxFile(const std::vector<Bytes>& pages, const std::vector<size_t>& placement = {});
// The offset that the table of a DCX file gives page `index` (from 0).
DWORD DcxOffset(const Bytes& dcx, size_t index);
void SetDcxOffset(Bytes* dcx, size_t index, DWORD offset);

// ---- A recording host I/O procedure -------------------------------------------
struct HostCall {
  WORD handle;
  WORD op;
  LONG value;
  const void* buffer;
  LONG result;
};

// Serves HIO_OPEN, HIO_READ, HIO_SEEK_SET, HIO_SEEK_END and HIO_CLOSE over an
// in-memory file and records every call. Only one exists at a time: Proc is a plain
// HostIOProc and serves the one alive.
class RecordingHost {
 public:
  explicit RecordingHost(Bytes file);
  ~RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  static LONG Proc(WORD handle, WORD op, LONG value, void* buffer);

  // The value HIO_OPEN returns.
  LONG openResult = 7;
  // How many bytes the read with this index (0 for the first read) delivers when
  // asked for `asked`; unset: all it can. Never more than asked or than is left.
  std::function<LONG(int readIndex, LONG asked)> deliver;
  // Added to the count every read reports, to play a host that claims too much.
  LONG overReport = 0;
  // When it gives a value, the call is not carried out and that value is its result.
  std::function<std::optional<LONG>(const HostCall& call)> answer;

  const std::vector<HostCall>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  LONG position() const { return position_; }
  // The calls as text, one "OP value -> result" a line, for readable failures.
  std::string Describe() const;

 private:
  LONG Serve(WORD op, LONG value, void* buffer);

  Bytes file_;
  LONG position_ = 0;
  int reads_ = 0;
  std::vector<HostCall> calls_;
};

}  // namespace pcxtest

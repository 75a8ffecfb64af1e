/*
 * Builds PCX and DCX files as byte vectors and plays the host side of the filter's file I/O. Line,
 * Run and Raw append to one stream in the order they are called, while Palette and Truncate only
 * store a setting, so those two may come at any point before Build joins the parts. Proc is static
 * and reaches its RecordingHost through a file-wide pointer, so that object must be alive whenever
 * the code under test calls it. Failed expectations here mark the test as failed but let the
 * function carry on.
 */
#include "support/pcx_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "filter/filterblock.h"

namespace pcxtest {

namespace {

void PutWord(Bytes& out, size_t offset, WORD value) {
  out[offset] = static_cast<BYTE>(value & 0xFF);
  out[offset + 1] = static_cast<BYTE>(value >> 8);
}

// Not owned: the constructor sets it and the destructor clears it. Access is not locked.
RecordingHost* g_host = nullptr;

const char* OpName(WORD op) {
  switch (op) {
    case HIO_OPEN:
      return "OPEN";
    case HIO_READ:
      return "READ";
    case HIO_SEEK_SET:
      return "SEEK_SET";
    case HIO_SEEK_END:
      return "SEEK_END";
    case HIO_CLOSE:
      return "CLOSE";
    default:
      return "?";
  }
}

}  // namespace

PcxHeaderFields Layout(BYTE version, BYTE planes, BYTE planeBits, int width, int height,
                       int padding) {
  PcxHeaderFields h;
  h.version = version;
  h.planes = planes;
  h.planeBits = planeBits;
  h.xMin = 0;
  h.yMin = 0;
  // The maxima are inclusive, so a width of 1 gives xMax 0.
  h.xMax = static_cast<SHORT>(width - 1);
  h.yMax = static_cast<SHORT>(height - 1);
  // Rounds the bits up to whole bytes, then up to an even count: 9 pixels of 8 bits give 9 + 1 =
  // 10, and 5 pixels of 1 bit give 1 + 1 = 2.
  int bytes = (width * planeBits + 7) / 8;
  h.bytesPerLine = static_cast<WORD>(bytes + (bytes & 1) + padding);
  return h;
}

Bytes TrueColourGradient(int width, int height, WORD dpi) {
  PcxHeaderFields header = Layout(5, 3, 8, width, height);
  if (dpi) header.hDpi = header.vDpi = dpi;
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    std::vector<Bytes> planes(3, Bytes(width));
    for (int x = 0; x < width; ++x) {
      // The casts wrap modulo 256, so red starts again from 0 at x = 32.
      planes[0][x] = BYTE(x * 8);
      planes[1][x] = BYTE(y * 13);
      planes[2][x] = BYTE((x + y) * 5);
    }
    builder.Line(PlanarLine(planes, header.bytesPerLine));
  }
  return builder.Build();
}

Bytes EightBitRamp(int width, int height, int seed, WORD dpi) {
  PcxHeaderFields header = Layout(5, 1, 8, width, height);
  if (dpi) header.hDpi = header.vDpi = dpi;
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    // Zero-filled because an odd width leaves a padding byte after the last pixel.
    Bytes line(header.bytesPerLine, 0);
    for (int x = 0; x < width; ++x) line[x] = BYTE(x * 7 + y * 11 + seed);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(255 - i), BYTE(i * 7)});
  return builder.Palette(12, rgb).Build();
}

Bytes HeaderBytes(const PcxHeaderFields& h) {
  Bytes out(128, 0);
  out[0] = h.manufacturer;
  out[1] = h.version;
  out[2] = h.encoding;
  out[3] = h.planeBits;
  PutWord(out, 4, static_cast<WORD>(h.xMin));
  PutWord(out, 6, static_cast<WORD>(h.yMin));
  PutWord(out, 8, static_cast<WORD>(h.xMax));
  PutWord(out, 10, static_cast<WORD>(h.yMax));
  PutWord(out, 12, h.hDpi);
  PutWord(out, 14, h.vDpi);
  std::copy(h.palette16.begin(), h.palette16.end(), out.begin() + 16);
  out[64] = h.reserved;
  out[65] = h.planes;
  PutWord(out, 66, h.bytesPerLine);
  PutWord(out, 68, h.paletteInfo);
  std::copy(h.filler.begin(), h.filler.end(), out.begin() + 70);
  return out;
}

// A count has six bits, hence the limit of 63: seventy bytes of 0x11 become FF 11 C7 11. A lone
// byte with both top bits set would read as a count, so 0xC0 is written as C1 C0.
Bytes EncodeRuns(std::span<const BYTE> line) {
  Bytes out;
  size_t i = 0;
  while (i < line.size()) {
    size_t run = 1;
    while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
    if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<BYTE>(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
  return out;
}

Bytes PlanarLine(const std::vector<Bytes>& planes, WORD bytesPerLine, BYTE pad) {
  Bytes out;
  for (const Bytes& plane : planes) {
    Bytes padded(bytesPerLine, pad);
    // A plane longer than bytesPerLine is cut, so the planes after it still start at their proper
    // offsets.
    std::copy_n(plane.begin(), std::min<size_t>(plane.size(), bytesPerLine), padded.begin());
    out.insert(out.end(), padded.begin(), padded.end());
  }
  return out;
}

size_t PcxBuilder::LineLength() const {
  return static_cast<size_t>(header_.planes) * header_.bytesPerLine;
}

PcxBuilder& PcxBuilder::Line(std::span<const BYTE> decoded) {
  EXPECT_EQ(decoded.size(), LineLength()) << "a decoded line is planes x bytesPerLine bytes";
  if (header_.encoding == 0) {
    stream_.insert(stream_.end(), decoded.begin(), decoded.end());
    return *this;
  }
  // Coding each plane's slice separately ends every run at the plane boundary, even when the next
  // plane starts with the same value.
  for (size_t start = 0; start < decoded.size(); start += header_.bytesPerLine) {
    size_t n = std::min<size_t>(header_.bytesPerLine, decoded.size() - start);
    Bytes coded = EncodeRuns(decoded.subspan(start, n));
    stream_.insert(stream_.end(), coded.begin(), coded.end());
  }
  return *this;
}

PcxBuilder& PcxBuilder::Lines(const std::vector<Bytes>& decoded) {
  for (const Bytes& line : decoded) Line(line);
  return *this;
}

PcxBuilder& PcxBuilder::Run(BYTE count, BYTE value) {
  EXPECT_LT(count, 64);
  // The mask keeps the top bits intact for a count that is too large: 64 would be stored as 0xC0,
  // a run of zero.
  stream_.push_back(static_cast<BYTE>(0xC0 | (count & 0x3F)));
  stream_.push_back(value);
  return *this;
}

PcxBuilder& PcxBuilder::Raw(const Bytes& bytes) {
  stream_.insert(stream_.end(), bytes.begin(), bytes.end());
  return *this;
}

PcxBuilder& PcxBuilder::Palette(BYTE marker, const Bytes& rgb) {
  // Always 769 bytes: surplus colours are dropped, and a second call replaces the first block.
  Bytes block(769, 0);
  block[0] = marker;
  std::copy_n(rgb.begin(), std::min<size_t>(rgb.size(), 768), block.begin() + 1);
  palette_ = std::move(block);
  return *this;
}

PcxBuilder& PcxBuilder::Truncate(size_t size) {
  truncate_ = size;
  return *this;
}

Bytes PcxBuilder::Build() const {
  Bytes out = HeaderBytes(header_);
  out.insert(out.end(), stream_.begin(), stream_.end());
  if (palette_) out.insert(out.end(), palette_->begin(), palette_->end());
  // Applied last, so the cut can fall in the palette, the stream or the header. A size beyond the
  // end changes nothing.
  if (truncate_ && *truncate_ < out.size()) out.resize(*truncate_);
  return out;
}

Bytes DcxFile(const std::vector<Bytes>& pages, const std::vector<size_t>& placement) {
  // Four bytes of key, one offset a page and the closing zero: two pages make 16 bytes, so the
  // first page laid out starts at 16.
  Bytes file(4 + 4 * (pages.size() + 1), 0);
  file[0] = 0xB1;
  file[1] = 0x68;
  file[2] = 0xDE;
  file[3] = 0x3A;
  std::vector<size_t> order = placement;
  if (order.empty())
    for (size_t i = 0; i < pages.size(); ++i) order.push_back(i);
  for (size_t page : order) {
    // The offset is taken before the page is appended, when the file's size is the page's start. A
    // page missing from the placement keeps offset 0, and one listed twice gets the offset of its
    // last copy.
    SetDcxOffset(&file, page, static_cast<DWORD>(file.size()));
    file.insert(file.end(), pages[page].begin(), pages[page].end());
  }
  return file;
}

DWORD DcxOffset(const Bytes& dcx, size_t index) {
  size_t at = 4 + 4 * index;
  return DWORD(dcx[at]) | DWORD(dcx[at + 1]) << 8 | DWORD(dcx[at + 2]) << 16 |
         DWORD(dcx[at + 3]) << 24;
}

void SetDcxOffset(Bytes* dcx, size_t index, DWORD offset) {
  for (size_t i = 0; i < 4; ++i) (*dcx)[4 + 4 * index + i] = static_cast<BYTE>(offset >> (8 * i));
}

// ---- RecordingHost ----------------------------------------------------------------

RecordingHost::RecordingHost(Bytes file) : file_(std::move(file)) {
  EXPECT_EQ(g_host, nullptr) << "one RecordingHost at a time";
  g_host = this;
}

RecordingHost::~RecordingHost() {
  // The check keeps a later host registered if an earlier one is destroyed after it took over.
  if (g_host == this) g_host = nullptr;
}

LONG RecordingHost::Proc(WORD handle, WORD op, LONG value, void* buffer) {
  if (!g_host) {
    ADD_FAILURE() << "host I/O procedure called with no RecordingHost alive";
    return -1;
  }
  HostCall call{handle, op, value, buffer, 0};
  // The answer callback sees the call with result 0. When it supplies a value, Serve is skipped,
  // so the position and read index stay put, but the call is still recorded.
  std::optional<LONG> given = g_host->answer ? g_host->answer(call) : std::nullopt;
  call.result = given ? *given : g_host->Serve(op, value, buffer);
  g_host->calls_.push_back(call);
  return call.result;
}

LONG RecordingHost::Serve(WORD op, LONG value, void* buffer) {
  const LONG size = static_cast<LONG>(file_.size());
  switch (op) {
    case HIO_OPEN:
      // Opening rewinds whatever openResult is, but the read index passed to deliver keeps
      // counting across opens.
      position_ = 0;
      return openResult;
    case HIO_READ: {
      // With 100 bytes, position 90 and 32 asked for, this gives 10. A negative request counts as
      // 0.
      LONG n = std::clamp<LONG>(size - position_, 0, std::max<LONG>(value, 0));
      if (deliver) n = std::clamp<LONG>(deliver(reads_, value), 0, n);
      ++reads_;
      std::memcpy(buffer, file_.data() + position_, static_cast<size_t>(n));
      position_ += n;
      // Only the reported count is inflated; the bytes copied and the position follow the real n.
      return n + overReport;
    }
    case HIO_SEEK_SET:
      if (value < 0 || value > size) return -1;
      return position_ = value;
    case HIO_SEEK_END:
      // The offset counts back from the end, so -10 in a 100-byte file lands on 90. A refused seek
      // leaves the position unchanged.
      if (value > 0 || -value > size) return -1;
      return position_ = size + value;
    case HIO_CLOSE:
      return 0;
    default:
      ADD_FAILURE() << "unknown host I/O operation " << op;
      return -1;
  }
}

std::string RecordingHost::Describe() const {
  std::ostringstream out;
  for (const HostCall& c : calls_)
    out << OpName(c.op) << " " << c.value << " -> " << c.result << "\n";
  return out.str();
}

}  // namespace pcxtest

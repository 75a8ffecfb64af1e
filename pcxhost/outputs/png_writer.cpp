/*
 * Encodes one picture as a PNG stream, written strictly forward. WritePng checks the size and
 * sends the signature and header chunks, then DeflateRows takes filtered rows from PngRows and
 * hands compressed pieces to IdatWriter, which cuts them into IDAT chunks before IEND closes the
 * stream. PngRows refers to the caller's view and format, so both must outlive it.
 */
#include "png_writer.h"

#include <libdeflate.h>

#include <array>
#include <cstring>

namespace {

// The values are PNG's filter type bytes, 0 to 4, and go into the rows as they are, so the order
// is fixed.
enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

// Written without branches, so the loop over a row is vectorised.
uint8_t Paeth(int a, int b, int c) {
  // With p = a + b - c these are the distances from p to a, b and c. For a = 100, b = 110, c = 100
  // they are 10, 0 and 10, so b is predicted. Ties go to a, then b: a decoder repeats the choice,
  // so the order is PNG's.
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  int bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// Writes `cur` filtered by `filter` against `prev` and returns the sum of the
// results as signed bytes.
uint64_t ApplyFilter(Filter filter, const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp,
                     uint8_t* out) {
  switch (filter) {
    case kNone:
      std::memcpy(out, cur, n);
      break;
    case kSub:
      for (size_t i = 0; i < bpp; ++i) out[i] = cur[i];
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
      break;
    case kUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case kAverage:
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
      for (size_t i = bpp; i < n; ++i)
        out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
      break;
    case kPaeth:
      // The first pixel has nothing to its left; with a and c zero, Paeth yields the byte above.
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      for (size_t i = bpp; i < n; ++i)
        out[i] = static_cast<uint8_t>(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      break;
  }
  uint64_t sum = 0;
  // A byte counts by its distance from zero: 3 adds 3, and 253, which stands for -3, adds 3 too.
  for (size_t i = 0; i < n; ++i) sum += out[i] < 128 ? out[i] : 256 - out[i];
  return sum;
}

void WriteChunk(ByteSink& sink, const char type[4], const uint8_t* data, size_t size) {
  uint8_t head[8] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                     static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  std::memcpy(head + 4, type, 4);
  // The checksum covers the type and the data but not the length.
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size > 0) crc = libdeflate_crc32(crc, data, size);
  uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                     static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  sink.Write(head, sizeof head);
  if (size > 0) sink.Write(data, size);
  sink.Write(tail, sizeof tail);
}

void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The zlib stream's pieces as IDAT chunks: small pieces gathered, large ones
// written as they come, so no chunk is tiny and no large piece is copied.
class IdatWriter {
 public:
  explicit IdatWriter(ByteSink& sink) : sink_(sink) { pending_.reserve(kGather); }

  void Add(std::span<const uint8_t> piece) {
    if (pending_.size() + piece.size() <= kGather) {
      pending_.insert(pending_.end(), piece.begin(), piece.end());
      return;
    }
    // With 60000 bytes pending, a piece of 40000 does not fit in 65536: the pending bytes go first
    // to keep the stream in order, then the piece goes uncopied, being at least 32768.
    Flush();
    if (piece.size() >= kGather / 2) {
      WriteChunk(sink_, "IDAT", piece.data(), piece.size());
    } else {
      pending_.assign(piece.begin(), piece.end());
    }
  }

  void Flush() {
    if (!pending_.empty()) WriteChunk(sink_, "IDAT", pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  static constexpr size_t kGather = 64 * 1024;
  ByteSink& sink_;
  std::vector<uint8_t> pending_;
};

void WriteHeader(ByteSink& sink, const PixelView& view, const SampleFormat& format) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  sink.Write(kSignature, sizeof kSignature);
  uint8_t ihdr[13] = {};
  PutBig32(ihdr, view.width);
  PutBig32(ihdr + 4, view.height);
  ihdr[8] = static_cast<uint8_t>(format.bits);
  ihdr[9] = format.kind == SampleKind::Grey ? 0 : format.kind == SampleKind::Truecolour ? 2 : 3;
  WriteChunk(sink, "IHDR", ihdr, sizeof ihdr);
  if (format.kind == SampleKind::Palette) {
    std::vector<uint8_t> plte;
    for (uint32_t c : format.palette)
      plte.insert(plte.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
    WriteChunk(sink, "PLTE", plte.data(), plte.size());
  }
  if (view.unitsPerInch) {
    uint8_t phys[9] = {};
    PutBig32(phys, PixelsPerMetre(view.unitsPerInch));
    PutBig32(phys + 4, PixelsPerMetre(view.unitsPerInch));
    phys[8] = 1;  // the unit is the metre
    WriteChunk(sink, "pHYs", phys, sizeof phys);
  }
}

}  // namespace

// One-bit grey gives 1 * 1 / 8 = 0, raised to 1; truecolour gives 3.
PngRows::PngRows(const PixelView& view, const SampleFormat& format)
    : view_(view),
      packer_(view, format),
      packedBytes_(format.RowBytes(view.width)),
      pixelBytes_(std::max(1, format.channels() * format.bits / 8)),
      adaptive_(format.bits == 8 && format.kind != SampleKind::Palette) {}

void PngRows::Rows(uint32_t first, uint32_t count, uint8_t* out) const {
  if (!adaptive_) {
    for (uint32_t y = first; y < first + count; ++y, out += RowBytes()) {
      out[0] = kNone;
      packer_.Pack(y, out + 1);
    }
    return;
  }
  std::vector<uint8_t> prev(packedBytes_, 0), cur(packedBytes_), trial(packedBytes_),
      chosen(packedBytes_);
  // A range can start at any row, so the row above is packed again here and no call depends on
  // another. Above row 0 PNG assumes zeros, which prev already holds.
  if (first > 0) packer_.Pack(first - 1, prev.data());
  for (uint32_t y = first; y < first + count; ++y, out += RowBytes()) {
    packer_.Pack(y, cur.data());
    uint64_t best = UINT64_MAX;
    for (Filter filter : {kNone, kSub, kUp, kAverage, kPaeth}) {
      uint64_t sum =
          ApplyFilter(filter, cur.data(), prev.data(), packedBytes_, pixelBytes_, trial.data());
      // A tie keeps the earlier filter. The swap saves the winner's bytes and frees the other
      // buffer for the next trial.
      if (sum < best) {
        best = sum;
        out[0] = filter;
        std::swap(trial, chosen);
      }
    }
    std::memcpy(out + 1, chosen.data(), packedBytes_);
    std::swap(prev, cur);
  }
}

uint32_t PixelsPerMetre(uint32_t unitsPerInch) {
  // 96 per inch gives 960127 / 254 = 3780, where plain division would give 3779. The product is
  // taken in 64 bits so that it cannot overflow.
  return static_cast<uint32_t>((unitsPerInch * 10000ull + 127) / 254);
}

bool WritePng(ByteSink& sink, const PixelView& view, const SampleFormat& format,
              const PngOptions& options) {
  constexpr uint32_t kMaxSide = 0x7FFFFFFF;
  if (view.width == 0 || view.height == 0 || view.width > kMaxSide || view.height > kMaxSide)
    return false;
  WriteHeader(sink, view, format);
  PngRows rows(view, format);
  IdatWriter idat(sink);
  DeflateOptions deflate{options.level, rows.filtered(), options.threads};
  // The header has already gone to the sink, so a failure here leaves a partial PNG in it.
  if (!DeflateRows(rows, deflate, [&](std::span<const uint8_t> piece) { idat.Add(piece); }))
    return false;
  // Bytes still gathered must go out before IEND, or the zlib stream would lack its end.
  idat.Flush();
  WriteChunk(sink, "IEND", nullptr, 0);
  return true;
}

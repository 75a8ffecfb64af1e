// What every fuzz target shares: the input split into its body and the option bytes
// taken from its end, and a host I/O procedure over the body.
#pragma once

#include <testing.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/filterblock.h"
#include "header_limits.h"

namespace fuzz {

// Options are read from the last bytes, one at a time, and each byte read is taken
// off the body; an input too short to hold them all gives zeros for the rest.
struct Input {
  const uint8_t* data;
  size_t size;

  uint8_t Byte() { return size ? data[--size] : 0; }
  WORD Word() { return static_cast<WORD>(Byte() | (Byte() << 8)); }
};

// Aborts, saying what was wrong.
[[noreturn]] inline void Fail(const char* what, long value) {
  std::fprintf(stderr, "%s: %ld\n", what, value);
  std::abort();
}

// Aborts, saying what is left, when the live objects differ from `before`.
inline void CheckNothingAlive(const Win16LiveCounts& before) {
  Win16LiveCounts after = Win16GetLiveCounts();
  if (after.total() == before.total()) return;
  std::fprintf(stderr, "left alive: before %s, after %s\n", Win16DescribeLiveCounts(before).c_str(),
               Win16DescribeLiveCounts(after).c_str());
  std::abort();
}

// The pixel limits the targets import with: 1 Kpixel to 1 Mpixel, as option bytes
// choose. A larger picture's time is its pixels' (the benchmarks measure it), and
// under the sanitizers one of 4 Mpixels takes a second.
inline uint64_t PixelLimit(uint8_t option) {
  return uint64_t{1} << (10 + option % 11);
}
constexpr uint64_t kLargestPixelLimit = uint64_t{1} << 20;

// Whether the host library refuses a picture before the filter sees it, as it refuses
// imports with a pixel limit of `maxPixels` and the work budget of that limit. The
// header is the file's, or its first page's in a DCX file.
inline bool HostRefuses(const Input& file, int reduce, int screenDepth, uint64_t maxPixels) {
  size_t at = 0;
  if (file.size >= 8 && file.data[0] == 0xB1 && file.data[1] == 0x68 && file.data[2] == 0xDE &&
      file.data[3] == 0x3A)
    at = file.data[4] | file.data[5] << 8 | file.data[6] << 16 | size_t{file.data[7]} << 24;
  if (at > file.size || file.size - at < sizeof(PCXHeader)) return false;
  PCXHeader header;
  std::memcpy(&header, file.data + at, sizeof header);
  PictureSize size = HeaderPictureSize(header, reduce);
  return size.width * size.height > maxPixels ||
         DecodingWork(header, screenDepth) > WorkBudget(0, maxPixels);
}

// How the host's reads behave: as a file would; refills of the input buffer in short
// pieces, or claiming more than they delivered; or every read after the first failing.
enum class ReadMode : uint8_t { Whole, Short, OverReport, FailAfterHeader, Count };

// A file in memory, the input's body, served through the host's I/O procedure, its
// read behaviour taken from the next two option bytes. One at a time: the procedure
// is a plain function and serves the one alive.
class MemoryHost {
 public:
  explicit MemoryHost(Input& in)
      : mode_(static_cast<ReadMode>(in.Byte() % static_cast<uint8_t>(ReadMode::Count))),
        piece_(1u + in.Byte()),
        file_(in.data),
        size_(in.size) {
    current_ = this;
  }
  ~MemoryHost() { current_ = nullptr; }
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  static LONG Proc(WORD, WORD op, LONG value, void* buffer) {
    switch (op) {
      case HIO_OPEN:
        return 7;
      case HIO_READ:
        return current_->Read(buffer, value);
      case HIO_SEEK_SET:
        return current_->Seek(value);
      case HIO_SEEK_END:
        return current_->Seek(static_cast<int64_t>(current_->size_) + value);
      default:
        return 0;
    }
  }

 private:
  LONG Read(void* buffer, LONG asked) {
    if (asked < 0) return -1;
    if (mode_ == ReadMode::FailAfterHeader && reads_++ > 0) return -1;
    size_t n = position_ < size_ ? size_ - position_ : 0;
    if (n > static_cast<size_t>(asked)) n = static_cast<size_t>(asked);
    if (mode_ == ReadMode::Short && asked == IN_BUF_SIZE && n > piece_) n = piece_;
    if (n) std::memcpy(buffer, file_ + position_, n);
    position_ += n;
    bool refill = asked == IN_BUF_SIZE;
    // A host that claims bytes at the end of the file would be an endless stream.
    return static_cast<LONG>(mode_ == ReadMode::OverReport && refill && n ? n + piece_ : n);
  }

  LONG Seek(int64_t to) {
    if (to < 0 || to > static_cast<int64_t>(size_)) return -1;
    position_ = static_cast<size_t>(to);
    return static_cast<LONG>(to);
  }

  static inline MemoryHost* current_ = nullptr;
  ReadMode mode_;
  size_t piece_;
  const uint8_t* file_;
  size_t size_;
  size_t position_ = 0;
  int reads_ = 0;
};

}  // namespace fuzz

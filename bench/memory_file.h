// PCX files built in memory for the benchmarks, read by the filter through a host
// I/O procedure over memory, so that no disk is timed.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/filterblock.h"

namespace bench {

using Bytes = std::vector<BYTE>;

// Run-length codes one plane of a line as writers do: runs of up to 63 equal bytes,
// and a single byte of 192 or more as a run of one.
inline void AppendRuns(const BYTE* line, size_t length, Bytes& out) {
  for (size_t i = 0; i < length;) {
    size_t run = 1;
    while (i + run < length && run < 63 && line[i + run] == line[i]) ++run;
    if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<BYTE>(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
}

inline const Bytes* g_file = nullptr;
inline size_t g_position = 0;

// The host I/O procedure over g_file.
inline LONG MemoryHostIO(WORD, WORD op, LONG value, void* buffer) {
  const Bytes& file = *g_file;
  switch (op) {
    case HIO_OPEN:
      g_position = 0;
      return 1;
    case HIO_READ: {
      size_t n = std::min<size_t>(static_cast<size_t>(value), file.size() - g_position);
      std::memcpy(buffer, file.data() + g_position, n);
      g_position += n;
      return static_cast<LONG>(n);
    }
    case HIO_SEEK_SET:
      g_position = std::min<size_t>(static_cast<size_t>(value), file.size());
      return static_cast<LONG>(g_position);
    case HIO_SEEK_END:
      g_position = file.size() - std::min<size_t>(static_cast<size_t>(-value), file.size());
      return static_cast<LONG>(g_position);
    case HIO_CLOSE:
      return 0;
    default:
      return -1;
  }
}

// A block that reads `file` through MemoryHostIO from offset 128, with the header
// taken from the file, as the driver leaves it before the first line.
struct MemoryImport {
  FilterBlock block{};
  FileSpec fileSpec{};
  explicit MemoryImport(const Bytes& file) {
    std::memcpy(&block.header, file.data(), sizeof block.header);
    block.lpFileSpec = &fileSpec;
    block.useHostIO = 1;
    block.hostIO = MemoryHostIO;
    block.inPos = IN_BUF_SIZE;
    g_file = &file;
    g_position = 128;
  }
};

}  // namespace bench

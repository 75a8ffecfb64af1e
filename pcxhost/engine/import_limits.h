// What bounds an import besides the limits of header_limits.h: the timeout; and what
// the import ran into on the way: the end of its file before its last line.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "header_limits.h"

// Watches one import from its construction to its destruction: when the timeout
// passes it presses the Cancel button of the filter's dialog, as a click would, so
// the filter ends with FILTER_ABORTED after its own cleanup; and it notes whether a
// read of the filter found the end of its file.
class ImportWatch {
 public:
  explicit ImportWatch(double timeoutSeconds);
  ~ImportWatch();
  ImportWatch(const ImportWatch&) = delete;
  ImportWatch& operator=(const ImportWatch&) = delete;

  bool timedOut() const { return timedOut_; }
  bool reachedEnd() const;

 private:
  void OnPoll();

  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool timedOut_ = false;
  long readsAtEnd_;
};

// The memory budget of an import's worker: `memoryBudget`, or when 0 a base for the
// libraries and the filter's own working memory and 16 bytes for each pixel of the
// pixel limit (the picture's bitmap records and their copy for the host, the colour
// reduction's work).
constexpr uint64_t kMemoryBase = uint64_t{256} << 20;
constexpr uint64_t kMemoryBytesPerPixel = 16;
uint64_t MemoryBudget(uint64_t memoryBudget, uint64_t maxPixels);

// The warning of a file that ends before its picture does.
constexpr char kEndsEarly[] = "the file ends before the picture does; the rest is filler";

// What bounds an import: the work budget (the bytes the filter decodes, counted from
// the header before the filter is called) and the timeout, and what the import ran
// into on the way: the end of its file before its last line.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "filter/filterblock.h"

// The bytes the filter decodes for a picture of this header: height x planes x bytes
// per line, twice when the colour reduction runs (its histogram reads the picture
// once before the picture is built). 0 when the header gives no height.
uint64_t DecodingWork(const PCXHeader& header, int screenDepth);
// The budget of one input (every page of a DCX file): `workBudget`, or when 0 4 bytes
// for each pixel of the pixel limit.
uint64_t WorkBudget(uint64_t workBudget, uint64_t maxPixels);
constexpr uint64_t kWorkBytesPerPixel = 4;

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

// The warning of a file that ends before its picture does.
constexpr char kEndsEarly[] = "the file ends before the picture does; the rest is filler";

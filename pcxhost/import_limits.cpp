#include "import_limits.h"

#include <testing.h>

#include <algorithm>
#include <limits>

#include "hostio.h"

namespace {

constexpr int kCancelButton = IDCANCEL;
// Longer than any import runs, and short enough for the clock's arithmetic.
constexpr double kLongestTimeout = 1e9;

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

}  // namespace

uint64_t DecodingWork(const PCXHeader& header, int screenDepth) {
  // The filter works the height out in 16-bit arithmetic; so does this.
  SHORT height = static_cast<SHORT>(header.yMax - header.yMin + 1);
  if (height <= 0) return 0;
  uint64_t once = uint64_t(height) * header.planes * header.bytesPerLine;
  const bool reduced = screenDepth <= 8 && header.planes * header.planeBits == 24;
  return reduced ? 2 * once : once;
}

uint64_t WorkBudget(uint64_t workBudget, uint64_t maxPixels) {
  if (workBudget != 0) return workBudget;
  return SaturatingProduct(maxPixels, kWorkBytesPerPixel);
}

ImportWatch::ImportWatch(double timeoutSeconds) : readsAtEnd_(Win16ReadsAtEndCount()) {
  ResetHostIOEnd();
  if (timeoutSeconds <= 0) return;
  deadline_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(std::min(timeoutSeconds, kLongestTimeout)));
  Win16SetPollObserverProc([](void* watch) { static_cast<ImportWatch*>(watch)->OnPoll(); }, this);
}

ImportWatch::~ImportWatch() {
  if (deadline_) Win16SetPollObserverProc(nullptr, nullptr);
}

void ImportWatch::OnPoll() {
  if (timedOut_ || std::chrono::steady_clock::now() < *deadline_) return;
  // Only the filter's own dialog is pressed; its Cancel is there while it imports.
  HWND dialog = GetActiveWindow();
  if (!dialog || !GetDlgItem(dialog, kCancelButton)) return;
  timedOut_ = true;
  Win16ScheduleClick(1, kCancelButton);
}

bool ImportWatch::reachedEnd() const {
  return HostIOReachedEnd() || Win16ReadsAtEndCount() != readsAtEnd_;
}

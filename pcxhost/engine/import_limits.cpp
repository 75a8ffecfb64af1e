#include "import_limits.h"

#include <winhost.h>

#include <algorithm>

#include "dialog_clicks.h"
#include "hostio.h"

namespace {

constexpr int kCancelButton = IDCANCEL;
// Longer than any import runs, and short enough for the clock's arithmetic.
constexpr double kLongestTimeout = 1e9;

}  // namespace

ImportWatch::ImportWatch(double timeoutSeconds) : readsAtEnd_(Win16ReadsAtEndCount()) {
  ResetHostIOEnd();
  if (timeoutSeconds <= 0) return;
  deadline_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(std::min(timeoutSeconds, kLongestTimeout)));
  SetPollWatch([](void* watch) { static_cast<ImportWatch*>(watch)->OnPoll(); }, this);
}

ImportWatch::~ImportWatch() {
  if (deadline_) SetPollWatch(nullptr, nullptr);
}

void ImportWatch::OnPoll() {
  if (timedOut_ || std::chrono::steady_clock::now() < *deadline_) return;
  // Only the filter's own dialog is pressed; its Cancel is there while it imports.
  if (Win16ClickDlgItem(GetActiveWindow(), kCancelButton)) timedOut_ = true;
}

bool ImportWatch::reachedEnd() const {
  return HostIOReachedEnd() || Win16ReadsAtEndCount() != readsAtEnd_;
}

uint64_t MemoryBudget(uint64_t memoryBudget, uint64_t maxPixels) {
  if (memoryBudget) return memoryBudget;
  const uint64_t most = (UINT64_MAX - kMemoryBase) / kMemoryBytesPerPixel;
  return kMemoryBase + std::min(maxPixels, most) * kMemoryBytesPerPixel;
}

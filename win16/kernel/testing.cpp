// Fault injection and the live-object counts of testing.h, the screen's depth of
// winhost.h.
#include "testing.h"

#include "internal.h"
#include "winhost.h"

namespace {

struct FaultCounter {
  long made = 0;    // since the last reset
  long failAt = 0;  // the made-count that fails; 0: none

  // Counts first, then compares: FailIn(1) after 5 calls sets failAt to 6, so the sixth call
  // fails. Clearing failAt makes each armed fault strike once.
  bool Next() {
    ++made;
    if (failAt != 0 && made == failAt) {
      failAt = 0;
      return true;
    }
    return false;
  }
  // Stored as an absolute count, so arming again replaces an earlier fault; zero or a negative n
  // disarms.
  void FailIn(long n) { failAt = n > 0 ? made + n : 0; }
};

FaultCounter g_allocations;
FaultCounter g_locks;
int g_screenBits = 24;
int g_screenPlanes = 1;

}  // namespace

namespace win16 {

bool AllocationFails() {
  return g_allocations.Next();
}
bool LockFails() {
  return g_locks.Next();
}
int ScreenBitsPixel() {
  return g_screenBits;
}
int ScreenPlanes() {
  return g_screenPlanes;
}

// Handed out by reference: callers such as Start and FreeLibrary change the counts in place.
LiveCounters& Live() {
  static LiveCounters counters;
  return counters;
}

}  // namespace win16

void Win16FailAllocation(long n) {
  g_allocations.FailIn(n);
}
void Win16FailLock(long n) {
  g_locks.FailIn(n);
}
long Win16AllocationCount() {
  return g_allocations.made;
}
long Win16LockCount() {
  return g_locks.made;
}

void Win16ResetFaults() {
  g_allocations = FaultCounter{};
  g_locks = FaultCounter{};
}

void Win16SetScreenDepth(int bitsPerPixel, int planes) {
  g_screenBits = bitsPerPixel;
  g_screenPlanes = planes;
}

Win16LiveCounts Win16GetLiveCounts() {
  const win16::LiveCounters& live = win16::Live();
  // The values are matched to the fields of Win16LiveCounts by position, and those fields are all
  // long, so a swapped pair would compile unnoticed. Keep both orders alike.
  return Win16LiveCounts{win16::LiveGlobalBlocks(),
                         win16::LiveGlobalLocks(),
                         win16::LiveLocalBlocks(),
                         win16::LiveFiles(),
                         live.windows,
                         live.gdiObjects,
                         live.metafiles,
                         live.modules};
}

// Large-page advice for buffers of some megabytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "internal.h"

namespace win16 {

void AdviseLargePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kLargePage = size_t{2} << 20;
  if (!start || bytes < kLargePage) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds outward to whole pages because madvise needs a page-aligned start: with 4096-byte
  // pages, a start of 0x201010 becomes 0x201000. The result is ignored, as the buffer works the
  // same without the advice.
  uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

}  // namespace win16

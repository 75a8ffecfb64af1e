/*
 * Advises the kernel to back big buffers with 2 MB pages, ahead of their first write.
 */
#include "large_pages.h"

#include <sys/mman.h>

void AdviseLargePages(void* block, size_t size) {
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  // Rounds the start up and the end down: 5 MB at address 1 MB gives 2 MB to 6 MB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void ResizeOnLargePages(std::vector<uint8_t>* bytes, size_t size) {
  if (size > bytes->capacity()) {
    bytes->reserve(size);
    // Must precede the resize, whose zero fill first touches the pages.
    AdviseLargePages(bytes->data(), size);
  }
  bytes->resize(size);
}

/*
 * Makes sealed memory files for one process to send and maps those another has sent, after
 * checking size and seals.
 */
#include "memfd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace worker {

int SealedMemfd(const char* name, size_t size, const std::function<void(BYTE* bytes)>& fill) {
  int fd = size > 0 ? memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING) : -1;
  void* out = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0)
    out = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (out != MAP_FAILED) {
    fill(static_cast<BYTE*>(out));
    // The writable mapping has to go first: F_SEAL_WRITE is refused while one exists.
    munmap(out, size);
  }
  if (out == MAP_FAILED ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

std::span<const BYTE> MapSealed(int fd, uint64_t size) {
  // Without the shrink seal the sender could cut the file, and reading the mapping past its new
  // end would raise SIGBUS.
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_WRITE;
  struct stat info;
  // This fails for a descriptor that cannot carry seals.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (size == 0 || seals < 0 || (seals & kNeeded) != kNeeded || fstat(fd, &info) != 0 ||
      static_cast<uint64_t>(info.st_size) != size)
    return {};
  void* mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return {};
  return {static_cast<const BYTE*>(mapped), static_cast<size_t>(size)};
}

}  // namespace worker

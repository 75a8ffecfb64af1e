/*
 * Measures and caps the address space of another process from outside, through /proc and prlimit.
 */
#include "address_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace worker {

uint64_t AddressSpaceInUse(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/statm";
  std::FILE* statm = std::fopen(path.c_str(), "re");
  if (!statm) return 0;
  unsigned long pages = 0;
  if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  std::fclose(statm);
  // The first number in statm is the total size in pages, not bytes.
  return uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool LimitAddressSpace(pid_t pid, uint64_t base, uint64_t budget, std::string* error) {
  if (!kAddressSpaceCanBeLimited) return true;
  rlimit limit{};
  // Both limits are read first, so that the hard limit goes back unchanged.
  if (prlimit(pid, RLIMIT_AS, nullptr, &limit) == 0) {
    // Comparing the budget with the room above `base` keeps the sum below from wrapping to a tiny
    // limit.
    const uint64_t room = UINT64_MAX - base;
    limit.rlim_cur = budget == 0 || budget >= room
                         ? limit.rlim_max
                         : std::min<rlim_t>(base + budget, limit.rlim_max);
    if (prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0) return true;
  }
  *error = std::string("cannot limit the worker's address space: ") + std::strerror(errno);
  return false;
}

}  // namespace worker

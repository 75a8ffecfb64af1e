// The address-space limit of a worker, set by the host on the worker's process before
// each request: the worker's sandbox refuses every change of its own limits, so a
// filter cannot raise it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace worker {

// AddressSanitizer's shadow takes terabytes of address space, so its builds set no
// address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceCanBeLimited = false;
#elif defined(__has_feature)
constexpr bool kAddressSpaceCanBeLimited = !__has_feature(address_sanitizer);
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

// The bytes of address space process `pid` has in use, as /proc/PID/statm counts
// them; 0 when it cannot be read.
uint64_t AddressSpaceInUse(pid_t pid);

// Sets the soft RLIMIT_AS of process `pid` to `base` plus `budget` bytes, at most its
// hard limit (budget 0: the hard limit). False with `error` when it cannot; true
// without a change where kAddressSpaceCanBeLimited is false.
bool LimitAddressSpace(pid_t pid, uint64_t base, uint64_t budget, std::string* error);

}  // namespace worker

// The sandbox's seccomp filter as a program for the kernel: built by libseccomp from
// the rules in sandbox_filter.cpp, or, for the worker's own descriptors, made by
// libseccomp when the worker is built (sandbox_program_gen.cpp), which spares each
// worker's start the building (a third of a millisecond). The one value known only
// at run time, the process's own id (it may signal itself), is patched in.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <span>
#include <vector>

#include "sandbox.h"

namespace worker {

// The program for `settings`, allowing process `self` to signal itself; empty with
// *status (a negative errno) when it cannot be built.
std::vector<sock_filter> BuildFilterProgram(const SandboxSettings& settings, uint64_t self,
                                            int* status);

// A program made at build time for one socket and terminal, with a placeholder for
// the process's id at the instructions listed.
struct PrecompiledFilter {
  int socket;
  int terminal;
  std::span<const sock_filter> program;
  std::span<const uint16_t> selfAt;
};
extern const PrecompiledFilter kWorkerFilter;

// The placeholder: above every process id the kernel gives (at most 2^22).
constexpr uint32_t kSelfPlaceholder = 0x5e1f0001;

// The program of `filter` for process `self`; empty unless it was made for `settings`.
std::vector<sock_filter> PrecompiledProgram(const PrecompiledFilter& filter,
                                            const SandboxSettings& settings, uint64_t self);

}  // namespace worker

// The worker's sandbox, entered once before the first import and kept for the rest
// of the worker's life. It allows what an import needs on the descriptors the worker
// already holds: reading, writing, seeking and closing them, mapping memory, futexes,
// clocks, polling, signals to itself, messages on its socket and the terminal's
// modes on the terminal; and it refuses everything that opens files, makes sockets
// or processes, runs programs or signals other processes. docs/host-api.md lists
// the calls ("The sandbox").
//
// A refused call does not happen: it returns -1 with errno EPERM, and the sandbox
// notes its name, which TakeRefusedCall gives the worker when the import is over.
// What needs the file system (loading the filter module) is done before entering.
// A sandboxed process ends with _exit: the leak check of AddressSanitizer's builds at
// exit starts a thread, which the sandbox refuses.
#pragma once

#include <cstdint>
#include <string>

namespace worker {

struct SandboxSettings {
  // The worker's end of its socket to the host: sendmsg, recvmsg, sendto without an
  // address and recvfrom are allowed on it only. It must be a connected stream or
  // sequenced-packet socket, which cannot be told to send elsewhere. -1: none.
  int socket = -1;
  // Where the terminal the dialogs are drawn on is, while an import has one: its
  // modes may be set on this descriptor only, and descriptors may be duplicated onto
  // it. -1: none.
  int terminal = -1;
};

// PR_SET_NO_NEW_PRIVS, the resource limits (no core files, descriptors up to the
// highest held plus 16, no new processes) and the seccomp filter, for every thread
// of the process. False, with the cause in *error, when any part cannot be had; the
// process is then not to be trusted with an import.
bool EnterSandbox(const SandboxSettings& settings, std::string* error);

// The memory budget of the next import in bytes (0: none). Half of it is the global
// memory the filter may hold (Win16SetGlobalBudget), so the filter fails cleanly,
// with its out-of-memory result, before the worker's address space runs out: the host
// limits that (LimitAddressSpace of address_space.h), since the sandbox lets the
// worker read its limits and change none.
void SetMemoryBudget(uint64_t bytes);

// The name of the first call the sandbox refused since the last TakeRefusedCall
// ("openat"), which it forgets; "" when it refused none.
std::string TakeRefusedCall();

}  // namespace worker

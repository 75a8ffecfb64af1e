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
//
// What needs the file system is done before entering: loading the filter module,
// and setting the terminal display (which opens the terminal's input by its name).
#pragma once

#include <cstddef>
#include <string>

struct SandboxSettings {
  // The worker's end of its socket to the host: sendmsg, recvmsg, sendto without an
  // address and recvfrom are allowed on it only. It must be a connected stream or
  // sequenced-packet socket, which cannot be told to send elsewhere. -1: none.
  int socket = -1;
  // A descriptor of the terminal the dialogs are drawn on; the terminal's modes may
  // be set on every descriptor of that terminal. -1: none.
  int terminal = -1;
  // The bytes of global memory an import may hold (Win16SetGlobalBudget's): the
  // address space is limited to what is in use when entering, plus four times the
  // budget (the recorded metafile, the played pixels and the reply beside the
  // filter's own memory), plus 256 MiB. 0: no limit on the address space, which is
  // also the case in builds with AddressSanitizer, whose shadow takes terabytes.
  size_t memoryBudget = 0;
};

// PR_SET_NO_NEW_PRIVS, the resource limits (no core files, descriptors to the
// highest held plus 16, no new processes, the address space as above) and the
// seccomp filter, for every thread of the process. False, with the cause in *error,
// when any part cannot be had; the process is then not to be trusted with an import.
bool EnterSandbox(const SandboxSettings& settings, std::string* error);

// The name of the first call the sandbox refused since the last TakeRefusedCall
// ("openat"), which it forgets; "" when it refused none.
std::string TakeRefusedCall();

// What an import that made a refused call ends with.
std::string RefusedCallMessage(const std::string& call);

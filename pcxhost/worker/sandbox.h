// The walls of a worker, entered once before its first import. The worker calls, in
// this order: EnterSandbox after the filter module is loaded (the module and the
// libraries are mapped, the socket is kSocketFd); then for each import
// SetMemoryBudget, the import, and TakeRefusedCall, whose answer fails the import.
// While an import has a terminal it is on kTerminalFd; the input arrives as a
// descriptor, and the worker makes one memfd for the reply. Inside, the worker needs:
// recvmsg and sendmsg on its socket, read, pread, write, lseek, fstat, close, fcntl
// (F_DUPFD_CLOEXEC, F_ADD_SEALS), dup2 onto kTerminalFd, memfd_create, ftruncate,
// mmap, munmap, mremap, brk, madvise, poll, futex, clocks, exit, signal return; and
// for the terminal's dialogs the ioctls on kTerminalFd and kill(0, SIGTSTP) of its
// own process group.
#pragma once

#include <cstdint>
#include <string>

namespace worker {

// False with `error` when the sandbox cannot be entered.
bool EnterSandbox(std::string* error);
// The memory budget of the next import, in bytes (0: none).
void SetMemoryBudget(uint64_t bytes);
// The name of the first call the sandbox refused since the last time this was asked
// ("openat"), or "" when none was.
std::string TakeRefusedCall();

}  // namespace worker

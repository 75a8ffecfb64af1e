/*
 * Locks the calling process down in one pass and afterwards reports what the lock refused.
 * EnterSandbox checks the socket, counts the descriptors held, installs the SIGSYS handler, gives
 * up new privileges, lowers the resource limits and loads the seccomp filter last, since the
 * earlier steps need calls that the filter refuses. From then on a refused call raises SIGSYS,
 * whose handler leaves the call's number in g_refused, and TakeRefusedCall turns that number into
 * a name and clears it.
 */
#include "sandbox.h"

#include <dirent.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sandbox_filter.h"

namespace worker {
namespace {

constexpr int kSpareDescriptors = 16;
constexpr uint64_t kGlobalShare = 2;  // the global memory is 1/kGlobalShare of the budget

// The number of the first refused call since it was last taken; -1: none.
volatile sig_atomic_t g_refused = -1;
// Set only after every step has succeeded, so a failed attempt does not count as entered.
bool g_entered = false;

// SIGSYS from the filter's SECCOMP_RET_TRAP: the call was not made. It returns
// -EPERM, as a call the kernel refuses does.
void OnRefusedCall(int, siginfo_t* info, void* context) {
  // Keeps the first refusal until it is taken; later ones, often consequences of the first, do not
  // overwrite it.
  if (g_refused < 0) g_refused = info->si_syscall;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  // The kernel's convention is a negative errno in the result register, which libc turns into -1
  // and errno.
  uc->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
  uc->uc_mcontext.regs[0] = static_cast<unsigned long long>(-EPERM);
#else
#error "the sandbox knows where system calls return their result on x86-64 and AArch64 only"
#endif
}

bool Fail(std::string* error, const std::string& what, int code) {
  *error = what + ": " + std::strerror(code);
  return false;
}

// The highest descriptor the process holds, from /proc/self/fd; -1 when it cannot
// be listed.
int HighestDescriptor() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  const int listing = dirfd(dir);
  int highest = -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are no numbers, and the descriptor of this listing, which closedir
    // gives back.
    if (*end == '\0' && end != entry->d_name && fd != listing)
      highest = std::max(highest, static_cast<int>(fd));
  }
  closedir(dir);
  return highest;
}

bool Limit(int resource, rlim_t value, const char* what, std::string* error) {
  const rlimit limit{value, value};
  if (setrlimit(resource, &limit) == 0) return true;
  return Fail(error, std::string("cannot limit ") + what, errno);
}

// RLIMIT_NOFILE is one above the highest number allowed: with 4 as the highest descriptor held the
// limit is 4 + 1 + 16 = 21, so new ones may go up to 20.
bool SetLimits(int highestDescriptor, std::string* error) {
  return Limit(RLIMIT_CORE, 0, "core files", error) &&
         Limit(RLIMIT_NOFILE, static_cast<rlim_t>(highestDescriptor + 1 + kSpareDescriptors),
               "descriptors", error) &&
         Limit(RLIMIT_NPROC, 0, "processes", error);
}

bool SocketIsConnectedStream(int socket, std::string* error) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
    return Fail(error, "the worker's socket is no socket", errno);
  if (type == SOCK_STREAM || type == SOCK_SEQPACKET) return true;
  *error = "the worker's socket is neither a stream nor a sequenced-packet socket";
  return false;
}

// The filter's program loaded for every thread of the process.
bool LoadSystemCallFilter(const SandboxSettings& settings, std::string* error) {
  const auto self = static_cast<uint64_t>(getpid());
  // Empty when the settings differ from those the program was made for, for instance without a
  // terminal; the filter is then built here.
  std::vector<sock_filter> program = PrecompiledProgram(kWorkerFilter, settings, self);
  int status = 0;
  if (program.empty()) program = BuildFilterProgram(settings, self, &status);
  // The status is a negative errno, and strerror wants it positive.
  if (program.empty()) return Fail(error, "cannot build the system call filter", -status);
  const sock_fprog loaded{static_cast<unsigned short>(program.size()), program.data()};
  // TSYNC puts the filter on all threads at once, not just the calling one.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &loaded) != 0)
    return Fail(error, "cannot load the system call filter", errno);
  return true;
}

}  // namespace

bool EnterSandbox(const SandboxSettings& settings, std::string* error) {
  if (g_entered) {
    *error = "the sandbox is entered once";
    return false;
  }
  if (settings.socket >= 0 && !SocketIsConnectedStream(settings.socket, error)) return false;
  const int highest = HighestDescriptor();
  if (highest < 0) return Fail(error, "cannot list the descriptors held", errno);
  struct sigaction action {};
  action.sa_sigaction = OnRefusedCall;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSYS, &action, nullptr) != 0)
    return Fail(error, "cannot catch refused calls", errno);
  sigset_t sys;
  sigemptyset(&sys);
  sigaddset(&sys, SIGSYS);
  // A SIGSYS forced by the filter while the signal is blocked would kill the process instead of
  // reaching the handler.
  sigprocmask(SIG_UNBLOCK, &sys, nullptr);
  // Without this the kernel takes a filter only from a process with CAP_SYS_ADMIN.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return Fail(error, "cannot give up gaining privileges", errno);
  if (!SetLimits(highest, error) || !LoadSystemCallFilter(settings, error)) return false;
  g_entered = true;
  return true;
}

void SetMemoryBudget(uint64_t bytes) {
  // A budget of 64 MiB gives 32 MiB of global memory, and 0 stays 0, no budget. The clamp keeps
  // the cast from wrapping where size_t is narrower than 64 bits.
  Win16SetGlobalBudget(static_cast<size_t>(std::min<uint64_t>(bytes / kGlobalShare, SIZE_MAX)));
}

std::string TakeRefusedCall() {
  int number = g_refused;
  if (number < 0) return "";
  g_refused = -1;
  // libseccomp allocates the name for the caller to free, and gives null for a number it does not
  // know; the number itself is then reported.
  std::unique_ptr<char, decltype(&std::free)> name(
      seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number), &std::free);
  return name ? name.get() : "system call " + std::to_string(number);
}

}  // namespace worker

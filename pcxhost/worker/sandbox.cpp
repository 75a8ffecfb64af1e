#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "address_space.h"

namespace worker {
namespace {

constexpr int kSpareDescriptors = 16;
constexpr uint64_t kGlobalShare = 2;  // the global memory is 1/kGlobalShare of the budget
constexpr uint64_t kNoDescriptor = 0x80000000u;  // descriptors are below, AT_FDCWD above

// The number of the first refused call since it was last taken; -1: none.
volatile sig_atomic_t g_refused = -1;
bool g_entered = false;

// SIGSYS from the filter's SECCOMP_RET_TRAP: the call was not made. It returns
// -EPERM, as a call the kernel refuses does.
void OnRefusedCall(int, siginfo_t* info, void* context) {
  if (g_refused < 0) g_refused = info->si_syscall;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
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

// The seccomp filter under construction: every call not allowed traps.
class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_TRAP)) {}
  ~Filter() {
    if (ctx_) seccomp_release(ctx_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  bool ok() const { return ctx_ && status_ == 0; }
  int status() const { return ctx_ ? status_ : -ENOMEM; }
  scmp_filter_ctx ctx() const { return ctx_; }

  // Allows the call when its arguments compare as given (all of them). A call this
  // architecture lacks (poll on AArch64) is left out.
  void Allow(const char* name, std::initializer_list<scmp_arg_cmp> args = {}) {
    if (!ok()) return;
    int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) return;
    status_ = seccomp_rule_add_array(ctx_, SCMP_ACT_ALLOW, number,
                                     static_cast<unsigned>(args.size()), args.begin());
  }

  void Set(scmp_filter_attr attribute, uint32_t value) {
    if (ok()) status_ = seccomp_attr_set(ctx_, attribute, value);
  }

 private:
  scmp_filter_ctx ctx_;
  int status_ = 0;
};

// Comparisons of a call's argument, as 64-bit values: an int argument with high bits
// set (which the kernel would drop) matches none of them.
scmp_arg_cmp Is(unsigned arg, uint64_t value) {
  return scmp_arg_cmp{arg, SCMP_CMP_EQ, value, 0};
}
scmp_arg_cmp Below(unsigned arg, uint64_t value) {
  return scmp_arg_cmp{arg, SCMP_CMP_LT, value, 0};
}
scmp_arg_cmp Masked(unsigned arg, uint64_t mask, uint64_t value) {
  return scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, mask, value};
}

void AllowMemoryAndTime(Filter& f) {
  for (const char* name :
       {"mmap", "munmap", "mremap", "mprotect", "brk", "madvise", "futex", "clock_gettime",
        "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep", "sched_yield",
        "restart_syscall", "exit", "exit_group"})
    f.Allow(name);
  // glibc's qsort asks the size of the memory (sysconf(_SC_PHYS_PAGES)) before it
  // sorts a large array: the colour reduction's.
  f.Allow("sysinfo");
  // The sanitizers' runtime makes a pipe to probe memory before it reads the type of
  // an object whose virtual function is called (UndefinedBehaviorSanitizer's vptr).
  if (!kAddressSpaceCanBeLimited) f.Allow("pipe2");
}

// On descriptors already held: the sandbox leaves no way to get others, but for
// those that come over the socket and the memory files the worker makes.
void AllowDescriptors(Filter& f) {
  for (const char* name : {"read", "readv", "pread64", "write", "writev", "pwrite64", "lseek",
                           "close", "fstat", "poll", "ppoll", "memfd_create", "ftruncate"})
    f.Allow(name);
  // fstat as glibc makes it: a descriptor (not AT_FDCWD) and an empty path.
  f.Allow("newfstatat", {Below(0, kNoDescriptor), Masked(3, AT_EMPTY_PATH, AT_EMPTY_PATH)});
  for (int command :
       {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC, F_ADD_SEALS, F_GET_SEALS})
    f.Allow("fcntl", {Is(1, command)});
  // Questions any descriptor may be asked (stdio asks whether one is a terminal).
  for (unsigned long request : {TCGETS, TIOCGWINSZ}) f.Allow("ioctl", {Is(1, request)});
}

void AllowSignalsToItself(Filter& f) {
  const auto self = static_cast<uint64_t>(getpid());
  f.Allow("rt_sigreturn");
  f.Allow("rt_sigprocmask");
  f.Allow("sigaltstack");
  // Any handler but the one that notes refused calls (SIGSYS is 31): 0 to 30, 32
  // to 63, and 64.
  static_assert(SIGSYS == 31);
  f.Allow("rt_sigaction", {Below(0, SIGSYS)});
  f.Allow("rt_sigaction", {Masked(0, ~uint64_t{31}, 32)});
  f.Allow("rt_sigaction", {Is(0, 64)});
  f.Allow("getpid");
  f.Allow("gettid");
  f.Allow("kill", {Is(0, self)});
  f.Allow("tgkill", {Is(0, self)});
  // Its own limits may be read, not changed: the host sets the address-space limit.
  f.Allow("prlimit64", {Is(0, 0), Is(2, 0)});
  f.Allow("getrlimit");
}

void AllowSocket(Filter& f, int socket) {
  for (const char* name : {"sendmsg", "recvmsg", "recvfrom"}) f.Allow(name, {Is(0, socket)});
  f.Allow("sendto", {Is(0, socket), Is(4, 0)});
}

// The terminal display sets the terminal's modes (raw while a dialog shows); the
// terminal of an import is duplicated onto its descriptor; Ctrl-Z and a second
// Ctrl-C in a dialog stop or interrupt the program's process group, as the
// terminal's own keys would.
void AllowTerminal(Filter& f, int terminal) {
  for (unsigned long request : {TCSETS, TCSETSW, TCSETSF})
    f.Allow("ioctl", {Is(0, terminal), Is(1, request)});
  f.Allow("dup2", {Is(1, terminal)});
  f.Allow("dup3", {Is(1, terminal)});
  for (int signal : {SIGTSTP, SIGINT}) f.Allow("kill", {Is(0, 0), Is(1, signal)});
}

bool LoadSystemCallFilter(const SandboxSettings& settings, std::string* error) {
  Filter f;
  // A call of another architecture's table (int 0x80 on x86-64) ends the process.
  f.Set(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  f.Set(SCMP_FLTATR_CTL_TSYNC, 1);
  AllowMemoryAndTime(f);
  AllowDescriptors(f);
  AllowSignalsToItself(f);
  if (settings.socket >= 0) AllowSocket(f, settings.socket);
  if (settings.terminal >= 0) AllowTerminal(f, settings.terminal);
  if (!f.ok()) return Fail(error, "cannot build the system call filter", -f.status());
  int loaded = seccomp_load(f.ctx());
  if (loaded != 0) return Fail(error, "cannot load the system call filter", -loaded);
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
  sigprocmask(SIG_UNBLOCK, &sys, nullptr);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return Fail(error, "cannot give up gaining privileges", errno);
  if (!SetLimits(highest, error) || !LoadSystemCallFilter(settings, error)) return false;
  g_entered = true;
  return true;
}

void SetMemoryBudget(uint64_t bytes) {
  Win16SetGlobalBudget(static_cast<size_t>(std::min<uint64_t>(bytes / kGlobalShare, SIZE_MAX)));
}

std::string TakeRefusedCall() {
  int number = g_refused;
  if (number < 0) return "";
  g_refused = -1;
  std::unique_ptr<char, decltype(&std::free)> name(
      seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number), &std::free);
  return name ? name.get() : "system call " + std::to_string(number);
}

}  // namespace worker

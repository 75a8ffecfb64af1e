#include "sandbox_filter.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "address_space.h"

namespace worker {
namespace {

constexpr uint64_t kNoDescriptor = 0x80000000u;  // descriptors are below, AT_FDCWD above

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
// those that come over the socket.
void AllowDescriptors(Filter& f) {
  for (const char* name : {"read", "readv", "pread64", "write", "writev", "pwrite64", "lseek",
                           "close", "fstat", "poll", "ppoll", "ftruncate"})
    f.Allow(name);
  // fstat as glibc makes it: a descriptor (not AT_FDCWD) and an empty path.
  f.Allow("newfstatat", {Below(0, kNoDescriptor), Masked(3, AT_EMPTY_PATH, AT_EMPTY_PATH)});
  for (int command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC, F_GET_SEALS})
    f.Allow("fcntl", {Is(1, command)});
  // Questions any descriptor may be asked (stdio asks whether one is a terminal).
  for (unsigned long request : {TCGETS, TIOCGWINSZ}) f.Allow("ioctl", {Is(1, request)});
}

void AllowSignalsToItself(Filter& f, uint64_t self) {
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

// The program libseccomp exports into a memory file, read back.
std::vector<sock_filter> Exported(scmp_filter_ctx ctx, int* status) {
  std::vector<sock_filter> program;
  int fd = memfd_create("pcxfilter-seccomp", MFD_CLOEXEC);
  if (fd < 0) {
    *status = -errno;
    return program;
  }
  *status = seccomp_export_bpf(ctx, fd);
  const off_t size = *status == 0 ? lseek(fd, 0, SEEK_END) : -1;
  if (*status == 0 && (size <= 0 || size % sizeof(sock_filter) != 0)) *status = -EIO;
  if (*status == 0) {
    program.resize(static_cast<size_t>(size) / sizeof(sock_filter));
    const size_t bytes = program.size() * sizeof(sock_filter);
    if (pread(fd, program.data(), bytes, 0) != static_cast<ssize_t>(bytes)) {
      *status = -EIO;
      program.clear();
    }
  }
  close(fd);
  return program;
}

}  // namespace

std::vector<sock_filter> BuildFilterProgram(const SandboxSettings& settings, uint64_t self,
                                            int* status) {
  Filter f;
  // A call of another architecture's table (int 0x80 on x86-64) ends the process.
  f.Set(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  AllowMemoryAndTime(f);
  AllowDescriptors(f);
  AllowSignalsToItself(f, self);
  if (settings.socket >= 0) AllowSocket(f, settings.socket);
  if (settings.terminal >= 0) AllowTerminal(f, settings.terminal);
  if (!f.ok()) {
    *status = f.status();
    return {};
  }
  return Exported(f.ctx(), status);
}

std::vector<sock_filter> PrecompiledProgram(const PrecompiledFilter& filter,
                                            const SandboxSettings& settings, uint64_t self) {
  if (settings.socket != filter.socket || settings.terminal != filter.terminal) return {};
  std::vector<sock_filter> program(filter.program.begin(), filter.program.end());
  for (uint16_t at : filter.selfAt) program[at].k = static_cast<uint32_t>(self);
  return program;
}

}  // namespace worker

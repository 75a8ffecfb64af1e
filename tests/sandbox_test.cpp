// The worker's sandbox, entered by a child process: each call it refuses fails with
// EPERM, is named, and has no effect outside; the calls an import makes still work,
// a whole import among them; the resource limits hold.
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "address_space.h"
#include "sandbox_filter.h"
#include "support/pcx_builder.h"
#include "support/scripted_host.h"

namespace pcxtest {
namespace {

namespace fs = std::filesystem;
using worker::EnterSandbox;
using worker::SandboxSettings;
using worker::SetMemoryBudget;
using worker::TakeRefusedCall;

// What the child saw, sent back over a pipe as one record.
struct ChildReport {
  bool entered = false;
  long result = 0;  // what the body returned
  int error = 0;    // errno after it
  char refused[64] = {};
  char message[512] = {};  // why the sandbox was not entered, or what went wrong inside
};

void CopyText(char* to, size_t size, const std::string& text) {
  std::snprintf(to, size, "%s", text.c_str());
}

// Runs `body` in a child process inside the sandbox; its result, errno and the call
// the sandbox refused come back. A body notes what went wrong in `message`.
// `outside`, when given, is called with the child's process id once the child is in
// the sandbox, before its body runs (the host's side of a worker).
ChildReport RunSandboxed(const SandboxSettings& settings,
                         const std::function<long(std::string& message)>& body,
                         const std::function<void(pid_t child)>& outside = {}) {
  int report[2], ready[2], go[2];
  if (pipe(report) != 0 || pipe(ready) != 0 || pipe(go) != 0) return ChildReport{};
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    ChildReport out;
    std::string message;
    out.entered = EnterSandbox(settings, &message);
    char byte = 'y';
    if (outside && (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1))
      message = "the test did not let the body run";
    if (out.entered) {
      errno = 0;
      out.result = body(message);
      out.error = errno;
      CopyText(out.refused, sizeof out.refused, TakeRefusedCall());
    }
    CopyText(out.message, sizeof out.message, message);
    ssize_t written = write(report[1], &out, sizeof out);
    _exit(written == sizeof out ? 0 : 1);
  }
  char byte = 'y';
  if (outside) {
    if (read(ready[0], &byte, 1) == 1) outside(child);
    EXPECT_EQ(write(go[1], &byte, 1), 1);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  close(report[1]);
  ChildReport out;
  ssize_t got = read(report[0], &out, sizeof out);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof out)) << "the child sent no report";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child ended with status " << status;
  return out;
}

std::string ScratchPath(const std::string& name) {
  return (fs::temp_directory_path() / ("sandbox_test_" + std::to_string(getpid()) + "_" + name))
      .string();
}

// A process of the test's that waits until it is let go, then exits with 0.
class Bystander {
 public:
  Bystander() {
    if (pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(release_[1]);
      char c;
      ssize_t ignored = read(release_[0], &c, 1);
      (void)ignored;
      _exit(0);
    }
    close(release_[0]);
  }
  pid_t pid() const { return pid_; }
  // True when it was still there to be let go: it exits with 0, not by a signal.
  bool LetGo() {
    close(release_[1]);
    int status = 0;
    return waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(Sandbox, RefusedCallsFailNamedAndDoNothing) {
  const std::string written = ScratchPath("written");
  const std::string kept = ScratchPath("kept");
  std::ofstream(kept) << "kept";
  Bystander bystander;
  ASSERT_GT(bystander.pid(), 0);
  const std::string touch = "touch " + written;
  struct Case {
    const char* what;
    const char* call;
    std::function<long()> attempt;
  };
  const Case cases[] = {
      {"opening a file for writing", "openat",
       [&] { return long{open(written.c_str(), O_WRONLY | O_CREAT, 0600)}; }},
      {"removing a file", "unlinkat", [&] { return long{unlinkat(AT_FDCWD, kept.c_str(), 0)}; }},
      {"making a socket", "socket", [] { return long{socket(AF_INET, SOCK_STREAM, 0)}; }},
      {"running a program", "execve",
       [&] {
         const char* argv[] = {"sh", "-c", touch.c_str(), nullptr};
         return long{execve("/bin/sh", const_cast<char**>(argv), environ)};
       }},
      {"starting a process", "clone",
       [&] {
         pid_t pid = fork();
         if (pid == 0) {
           std::ofstream(written) << "from the new process";
           _exit(0);
         }
         return long{pid};
       }},
      {"signalling another process", "kill", [&] { return long{kill(bystander.pid(), SIGKILL)}; }},
      {"taking the handler of refused calls", "rt_sigaction",
       [] { return signal(SIGSYS, SIG_DFL) == SIG_ERR ? -1L : 0L; }},
      {"making a memory file", "memfd_create",
       [] { return long{memfd_create("made", MFD_CLOEXEC)}; }},
      {"raising its own address-space limit", "prlimit64",
       [] {
         rlimit limit{};
         getrlimit(RLIMIT_AS, &limit);
         limit.rlim_cur = limit.rlim_max;
         return long{setrlimit(RLIMIT_AS, &limit)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildReport out = RunSandboxed({}, [&](std::string&) { return c.attempt(); });
    ASSERT_TRUE(out.entered) << out.message;
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.error, EPERM);
    EXPECT_STREQ(out.refused, c.call);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_TRUE(fs::exists(kept));
  }
  EXPECT_TRUE(bystander.LetGo()) << "the other process was killed";
  fs::remove(kept);
}

// A message of one byte with room for a descriptor beside it.
struct OneByteMessage {
  OneByteMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  OneByteMessage(const OneByteMessage&) = delete;
  OneByteMessage& operator=(const OneByteMessage&) = delete;
  char data = 0;
  iovec iov{&data, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
};

bool SendDescriptor(int socket, int fd) {
  OneByteMessage m;
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(socket, &m.msg, 0) == 1;
}

int ReceiveDescriptor(int socket) {
  OneByteMessage m;
  if (recvmsg(socket, &m.msg, 0) != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

// What an import does: its descriptors, memory, clocks, polls, signals to itself,
// descriptors that come over the socket, one written and sent back.
TEST(Sandbox, AllowedCallsWork) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  const std::string input = ScratchPath("input");
  std::ofstream(input) << "0123456789";
  int file = open(input.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  fs::remove(input);
  // The host's side sends the input and a memory file for the answer before the
  // child starts.
  ASSERT_TRUE(SendDescriptor(sockets[1], file));
  close(file);
  int answer = memfd_create("answer", MFD_CLOEXEC);
  ASSERT_TRUE(answer >= 0 && SendDescriptor(sockets[1], answer));
  close(answer);

  static volatile sig_atomic_t raised = 0;
  SandboxSettings settings;
  settings.socket = sockets[0];
  ChildReport out = RunSandboxed(settings, [&](std::string& message) -> long {
    auto check = [&](bool ok, const char* what) {
      if (!ok && message.empty()) message = what;
      return ok;
    };
    int in = ReceiveDescriptor(sockets[0]);
    char bytes[4] = {};
    struct stat st {};
    check(in >= 0, "receive a descriptor");
    check(pread(in, bytes, 3, 2) == 3 && std::memcmp(bytes, "234", 3) == 0, "pread");
    check(lseek(in, 8, SEEK_SET) == 8 && read(in, bytes, 2) == 2 && bytes[0] == '8', "seek, read");
    check(fstat(in, &st) == 0 && st.st_size == 10, "fstat");
    check(close(in) == 0, "close");
    pollfd ready{sockets[0], POLLOUT, 0};
    check(poll(&ready, 1, 0) == 1, "poll");
    timespec now{};
    check(clock_gettime(CLOCK_MONOTONIC, &now) == 0, "clock_gettime");
    void* map = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    check(map != MAP_FAILED, "mmap");
    std::memset(map, 1, 1 << 20);
    map = mremap(map, 1 << 20, 4 << 20, MREMAP_MAYMOVE);
    check(map != MAP_FAILED && munmap(map, 4 << 20) == 0, "mremap, munmap");
    void* block = std::malloc(64 << 20);
    check(block != nullptr, "malloc");
    std::free(block);
    struct sigaction action {};
    action.sa_handler = [](int) { raised = 1; };
    check(sigaction(SIGUSR1, &action, nullptr) == 0 && raise(SIGUSR1) == 0 && raised,
          "a signal to itself");
    int reply = ReceiveDescriptor(sockets[0]);
    check(reply >= 0 && pwrite(reply, "reply", 5, 0) == 5, "write a descriptor received");
    check(SendDescriptor(sockets[0], reply), "send a descriptor");
    check(send(sockets[0], "done", 4, 0) == 4, "send");
    return 0;
  });
  ASSERT_TRUE(out.entered) << out.message;
  EXPECT_STREQ(out.message, "");
  EXPECT_STREQ(out.refused, "");
  int reply = ReceiveDescriptor(sockets[1]);
  ASSERT_GE(reply, 0);
  char bytes[5] = {};
  EXPECT_EQ(pread(reply, bytes, 5, 0), 5);
  EXPECT_EQ(std::string(bytes, 5), "reply");
  close(reply);
  close(sockets[0]);
  close(sockets[1]);
}

TEST(Sandbox, SocketCallsOnOtherDescriptorsAndStreamsOfDatagramsAreRefused) {
  int sockets[2], others[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, others), 0);
  SandboxSettings settings;
  settings.socket = sockets[0];
  ChildReport out =
      RunSandboxed(settings, [&](std::string&) { return long{send(others[0], "x", 1, 0)}; });
  ASSERT_TRUE(out.entered) << out.message;
  EXPECT_EQ(out.result, -1);
  EXPECT_STREQ(out.refused, "sendto");

  int datagrams[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
  settings.socket = datagrams[0];
  out = RunSandboxed(settings, [](std::string&) { return 0L; });
  EXPECT_FALSE(out.entered) << "a datagram socket may be told to send elsewhere";
  EXPECT_NE(std::string(out.message).find("sequenced-packet"), std::string::npos) << out.message;
  for (int fd : {sockets[0], sockets[1], others[0], others[1], datagrams[0], datagrams[1]})
    close(fd);
}

// A terminal that opens a pseudo-terminal and its other end, closed with the object.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    for (int fd : {terminal, master})
      if (fd >= 0) close(fd);
  }
  int master = -1;
  int terminal = -1;
};

// The terminal's modes may be set on the terminal's descriptor only, another
// terminal may be put there, and nothing may be typed into it.
TEST(Sandbox, TerminalModesOnTheTerminalsDescriptorOnly) {
  PseudoTerminal first, second;
  ASSERT_GE(first.terminal, 0);
  ASSERT_GE(second.terminal, 0);
  SandboxSettings settings;
  settings.terminal = first.terminal;
  struct Case {
    const char* what;
    std::function<long(std::string& message)> attempt;
    const char* refused;
  };
  const Case cases[] = {
      {"raw mode and back on the terminal",
       [&](std::string& message) -> long {
         termios modes{}, raw{};
         winsize size{};
         if (tcgetattr(first.terminal, &modes) != 0) message = "tcgetattr";
         raw = modes;
         cfmakeraw(&raw);
         if (tcsetattr(first.terminal, TCSANOW, &raw) != 0) message = "tcsetattr";
         if (ioctl(first.terminal, TIOCGWINSZ, &size) != 0) message = "the window size";
         return tcsetattr(first.terminal, TCSAFLUSH, &modes);
       },
       ""},
      {"another terminal put on its descriptor",
       [&](std::string& message) -> long {
         if (dup2(second.terminal, first.terminal) != first.terminal) message = "dup2";
         termios modes{};
         tcgetattr(first.terminal, &modes);
         return tcsetattr(first.terminal, TCSANOW, &modes);
       },
       ""},
      {"modes of a terminal elsewhere",
       [&](std::string&) -> long {
         termios modes{};
         tcgetattr(second.terminal, &modes);
         return tcsetattr(second.terminal, TCSANOW, &modes);
       },
       "ioctl"},
      {"a descriptor put elsewhere", [&](std::string&) { return long{dup2(first.terminal, 40)}; },
       "dup2"},
      {"typing into the terminal",
       [&](std::string&) -> long {
         char typed = 'x';
         return ioctl(first.terminal, TIOCSTI, &typed);
       },
       "ioctl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildReport out = RunSandboxed(settings, c.attempt);
    ASSERT_TRUE(out.entered) << out.message;
    EXPECT_STREQ(out.message, "");
    EXPECT_EQ(out.result, *c.refused ? -1 : 0);
    EXPECT_STREQ(out.refused, c.refused);
  }
}

// The host's side: the child's address space limited to what it holds plus `budget`.
void LimitFromOutside(pid_t child, uint64_t budget) {
  std::string error;
  EXPECT_TRUE(worker::LimitAddressSpace(child, worker::AddressSpaceInUse(child), budget, &error))
      << error;
}

// The limits as the kernel shows them to another process, read while the child
// waits inside the sandbox, its address space limited from outside.
std::string LimitsOfSandboxedChild(uint64_t budget) {
  std::stringstream limits;
  ChildReport out = RunSandboxed(
      {}, [](std::string&) { return 0L; },
      [&](pid_t child) {
        LimitFromOutside(child, budget);
        limits << std::ifstream("/proc/" + std::to_string(child) + "/limits").rdbuf();
      });
  EXPECT_TRUE(out.entered) << out.message;
  return limits.str();
}

std::string Limit(const std::string& limits, const std::string& name) {
  size_t at = limits.find(name);
  if (at == std::string::npos) return "";
  std::istringstream line(limits.substr(at + name.size(), limits.find('\n', at) - at));
  std::string soft, hard;
  line >> soft >> hard;
  return soft + " " + hard;
}

TEST(Sandbox, LimitsOnCoreFilesDescriptorsProcessesAndAddressSpace) {
  constexpr uint64_t kBudget = uint64_t{64} << 20;
  std::string limits = LimitsOfSandboxedChild(kBudget);
  ASSERT_NE(limits, "");
  EXPECT_EQ(Limit(limits, "Max core file size"), "0 0");
  EXPECT_EQ(Limit(limits, "Max processes"), "0 0");
  std::string files = Limit(limits, "Max open files");
  EXPECT_NE(files, "unlimited unlimited");
  EXPECT_LT(std::stol(files), 1024) << files;
  std::string space = Limit(limits, "Max address space");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(space, "unlimited unlimited") << "AddressSanitizer's shadow takes terabytes";
#else
  ASSERT_NE(space, "unlimited unlimited");
  EXPECT_GT(std::stoull(space), kBudget);
  EXPECT_LT(std::stoull(space), uint64_t{2} << 30);
  // The child cannot lift the limit the host set.
  ChildReport out = RunSandboxed(
      {},
      [&](std::string& message) -> long {
        void* within = std::malloc(kBudget / 2);
        if (!within) message = "half the budget could not be had";
        std::free(within);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_AS, &limit) == 0) message = "the limit was raised";
        void* beyond = std::malloc(size_t{2} << 30);
        std::free(beyond);
        return beyond ? 1 : 0;
      },
      [&](pid_t child) { LimitFromOutside(child, kBudget); });
  ASSERT_TRUE(out.entered) << out.message;
  EXPECT_STREQ(out.message, "");
  EXPECT_STREQ(out.refused, "prlimit64");
  EXPECT_EQ(out.result, 0) << "2 GiB beyond a budget of 64 MiB";
#endif
}

// A whole import, with the filter module loaded before the sandbox is entered, makes
// the same picture inside as outside.
TEST(Sandbox, AnImportInsideMakesThePictureItMakesOutside) {
  PcxBuilder builder(Layout(5, 3, 8, 120, 40));
  Bytes line(builder.LineLength());
  for (int y = 0; y < 40; ++y) {
    for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<BYTE>(x * 3 + y);
    builder.Line(line);
  }
  const Bytes file = builder.Build();
  ImportScript script;
  script.source = Source::HostIO;
  script.screenDepth = 8;
  const ImportOutcome outside = RunScriptedImport(file, script);
  ASSERT_EQ(outside.result, FILTER_OK);

  LoadedFilter loaded;
  ASSERT_TRUE(loaded.ready());
  ChildReport out = RunSandboxed({}, [&](std::string& message) -> long {
    SetMemoryBudget(uint64_t{64} << 20);
    ImportOutcome inside = RunScriptedImport(file, script);
    if (inside.metafile != outside.metafile) message = "another picture";
    if (!inside.leaks.empty()) message = inside.leaks;
    return inside.result;
  });
  ASSERT_TRUE(out.entered) << out.message;
  EXPECT_EQ(out.result, FILTER_OK);
  EXPECT_STREQ(out.message, "");
  EXPECT_STREQ(out.refused, "");
}

// The worker's program, made when it was built with a placeholder for the process's
// id, is the one libseccomp makes at run time for the worker's descriptors, whatever
// the id; for other descriptors there is none.
TEST(Sandbox, TheWorkersProgramMadeAtBuildTimeIsLibseccompsForAnyProcess) {
  using worker::BuildFilterProgram;
  using worker::kWorkerFilter;
  using worker::PrecompiledProgram;
  const SandboxSettings settings{kWorkerFilter.socket, kWorkerFilter.terminal};
  for (uint64_t self : {uint64_t{1}, static_cast<uint64_t>(getpid()), uint64_t{4194303}}) {
    int status = 0;
    const std::vector<sock_filter> made = BuildFilterProgram(settings, self, &status);
    ASSERT_FALSE(made.empty()) << status;
    const std::vector<sock_filter> kept = PrecompiledProgram(kWorkerFilter, settings, self);
    ASSERT_EQ(kept.size(), made.size()) << "process " << self;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_TRUE(kept[i].code == made[i].code && kept[i].jt == made[i].jt &&
                  kept[i].jf == made[i].jf && kept[i].k == made[i].k)
          << "process " << self << ", instruction " << i << ": kept {" << kept[i].code << ", "
          << int{kept[i].jt} << ", " << int{kept[i].jf} << ", " << kept[i].k << "}, made {"
          << made[i].code << ", " << int{made[i].jt} << ", " << int{made[i].jf} << ", " << made[i].k
          << "}";
    }
  }
  EXPECT_TRUE(PrecompiledProgram(kWorkerFilter, {settings.socket, -1}, 1).empty());
  EXPECT_TRUE(
      PrecompiledProgram(kWorkerFilter, {settings.socket + 5, settings.terminal}, 1).empty());
}

}  // namespace
}  // namespace pcxtest

/*
 * Sends output bytes through a 256 KB buffer to a descriptor or to memory, and puts a finished
 * file in place by renaming a temporary one. Open resolves links, clears abandoned temporaries
 * from the folder, creates and locks its own, and gives the descriptor to a sink; Commit flushes,
 * closes and renames, while Discard undoes whatever is left at any stage. The path is also kept in
 * a global slot, so that a signal handler can delete the file without touching any object. Devices
 * and pipes take the same calls but have no temporary, so nothing is renamed for them.
 */
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

namespace {

// Temporary files the signal handler removes; plain arrays, as a handler may read
// nothing else.
constexpr int kMaxTemporaries = 16;
char g_temporaries[kMaxTemporaries][PATH_MAX];
volatile sig_atomic_t g_temporaryUsed[kMaxTemporaries];

// Gives the slot taken, or -1 when the path is too long or all slots are in use. The file is then
// still written, but a signal will not remove it.
int RegisterTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (!g_temporaryUsed[i]) {
      // The name goes in before the flag is set, since the handler unlinks whatever a flagged slot
      // holds.
      std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
      g_temporaryUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) g_temporaryUsed[slot] = 0;
}

void RemoveTemporaries(int signal) {
  for (int i = 0; i < kMaxTemporaries; ++i)
    if (g_temporaryUsed[i]) unlink(g_temporaries[i]);
  struct sigaction action {};
  // With the default action back, the raised signal ends the process. It is blocked while its own
  // handler runs, so it takes effect once the handler returns.
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// The file a path names once symbolic links are followed, also a link that points
// at no file yet, so that a link keeps pointing at the new contents. False (errno
// ELOOP) for links that go round.
bool ResolveTarget(const std::string& path, std::string* target) {
  constexpr int kMaxLinks = 40;
  *target = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat info;
    if (lstat(target->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string link(PATH_MAX, '\0');
    ssize_t n = readlink(target->c_str(), link.data(), link.size());
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete and is not followed.
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return true;
    link.resize(static_cast<size_t>(n));
    // A relative link counts from the folder of the link itself: a/b pointing at c becomes a/c,
    // while /c replaces the whole path.
    size_t slash = target->rfind('/');
    *target =
        link[0] == '/' || slash == std::string::npos ? link : target->substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return false;
}

// ---- Temporary names ------------------------------------------------------------
// ".NAME.pcxtmp-HOST-PID-XXXXXX" beside the target, NAME cut so that the whole fits
// the folder's longest name. HOST and PID let a later run tell a temporary file whose
// process is gone from one still being written.
constexpr char kTemporaryMark[] = ".pcxtmp-";
constexpr size_t kRandomLength = 6;

std::string HostName() {
  char name[256] = {};
  // One byte less than the array is offered, so even a cut name ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  return name;
}

size_t LongestName(const std::string& dir) {
  // pathconf gives -1 both on failure and when there is no limit; NAME_MAX then stands in.
  long longest = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
}

// The base name cut to at most `room` bytes, not inside a UTF-8 sequence.
std::string CutName(const std::string& base, size_t room) {
  if (base.size() <= room) return base;
  size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
  return base.substr(0, end);
}

std::string TemporaryPattern(const std::string& dir, const std::string& base) {
  std::string suffix = kTemporaryMark + HostName() + "-" + std::to_string(getpid()) + "-" +
                       std::string(kRandomLength, 'X');
  size_t longest = LongestName(dir);
  // The extra 1 is the leading dot. With a limit of 255, host pc1 and process 412, the suffix
  // takes 22 bytes and leaves 232 for the name.
  size_t room = longest > suffix.size() + 1 ? longest - suffix.size() - 1 : 0;
  return dir + "." + CutName(base, room) + suffix;
}

// The host and process of a temporary name of ours; false for any other name.
bool ParseTemporary(std::string_view name, std::string_view* host, pid_t* pid) {
  // Searched from the end, because the target's own name may contain the mark too.
  size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string_view::npos) return false;
  std::string_view rest = name.substr(mark + sizeof kTemporaryMark - 1);
  if (rest.size() < kRandomLength + 3 || rest[rest.size() - kRandomLength - 1] != '-') return false;
  rest.remove_suffix(kRandomLength + 1);
  // Host names may contain dashes, so the last one divides: box-a-412-Ab12Cd loses its final 7
  // characters, then gives box-a and 412.
  size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  std::string_view digits = rest.substr(dash + 1);
  long long value = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Zero is refused because kill would take it as the caller's process group, not as one process.
  if (failure != std::errc() || end != digits.data() + digits.size() || value <= 0 ||
      value > std::numeric_limits<pid_t>::max())
    return false;
  *host = rest.substr(0, dash);
  *pid = static_cast<pid_t>(value);
  return true;
}

// A temporary file of ours whose process is gone: made on this host by a process
// that no longer runs, and locked by no one (a writer holds its lock while it writes).
bool Abandoned(int dir, const char* name) {
  std::string_view host;
  pid_t pid;
  if (!ParseTemporary(name, &host, &pid) || host != HostName()) return false;
  // Only ESRCH proves the process gone; EPERM means that it runs under another user.
  if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) return false;
  // O_NONBLOCK keeps the open from hanging on a pipe that bears such a name, and O_NOFOLLOW
  // refuses a link.
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool unlocked =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return unlocked;
}

mode_t NewFileMode(const std::string& target) {
  struct stat info;
  if (stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  // umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing would otherwise repeat for ever, so it counts as an I/O error.
    if (n <= 0) return n == 0 ? EIO : errno;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

ByteSink::ByteSink(int fd) : fd_(fd), buffer_(new unsigned char[kBufferSize]) {}

ByteSink::ByteSink(std::vector<unsigned char>* memory)
    : memory_(memory), buffer_(new unsigned char[kBufferSize]) {}

// Bytes still in the buffer are dropped here: Flush has to run before the sink goes.
ByteSink::~ByteSink() = default;

void ByteSink::WriteAll(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (memory_) {
    if (error_ != 0 || size == 0) return;
    try {
      memory_->insert(memory_->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      error_ = ENOMEM;
    }
    return;
  }
  // The first error stays and later bytes are discarded, so callers may write on and check once at
  // the end.
  if (error_ == 0) error_ = ::WriteAll(fd_, bytes, size);
}

void ByteSink::Write(const void* data, size_t size) {
  if (used_ + size <= kBufferSize) {
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return;
  }
  // Buffered bytes go first to keep the order. With 200000 bytes held, 100000 more are flushed
  // around and start the buffer anew, while 150000, over half its size, go straight out.
  Flush();
  if (size >= kBufferSize / 2) {
    WriteAll(data, size);
  } else {
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  }
}

unsigned char* ByteSink::Reserve(size_t size) {
  // The place holds until the next Write, Reserve or Flush; bytes not committed by then are
  // overwritten.
  if (used_ + size > kBufferSize) Flush();
  return buffer_.get() + used_;
}

bool ByteSink::Flush() {
  WriteAll(buffer_.get(), used_);
  used_ = 0;
  return error_ == 0;
}

OutputFile::~OutputFile() {
  Discard();
}

void RemoveAbandonedTemporaries(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> cleaned;
  // Trailing slashes go, so that out/ and out count as one folder; a path of slashes alone stays
  // the root.
  const size_t last = folder.find_last_not_of('/');
  const std::string dir = folder.empty()              ? "."
                          : last == std::string::npos ? "/"
                                                      : folder.substr(0, last + 1);
  {
    std::lock_guard<std::mutex> held(lock);
    // Marked before the scan, which runs outside the lock; a folder that cannot be opened is not
    // tried again.
    if (!cleaned.insert(dir).second) return;
  }
  DIR* entries = opendir(dir.c_str());
  if (!entries) return;
  while (const dirent* entry = readdir(entries))
    if (Abandoned(dirfd(entries), entry->d_name)) unlinkat(dirfd(entries), entry->d_name, 0);
  closedir(entries);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  if (!ResolveTarget(path, &target_)) {
    *error = "cannot create: " + ErrorText(errno);
    return false;
  }
  struct stat info;
  if (stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or a pipe cannot be replaced; it is written as it is.
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    RemoveAbandonedTemporaries(dir);
    temporary_ = TemporaryPattern(dir, base);
    mode_t mode = NewFileMode(target_);
    // mkostemp writes the name it chose over the X characters in temporary_, which from here on is
    // the real path.
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      // Held until the descriptor closes; it tells other runs that this file is still being
      // written.
      flock(fd_, LOCK_EX);
      slot_ = RegisterTemporary(temporary_);
      // mkostemp creates the file for its owner alone, so the mode of the replaced file, or the
      // usual one for a new file, is set here.
      fchmod(fd_, mode);
    } else {
      // No file exists under the pattern, so Discard must find nothing to unlink.
      temporary_.clear();
    }
  }
  if (fd_ < 0) {
    *error = "cannot create: " + ErrorText(errno);
    return false;
  }
  sink_ = std::make_unique<ByteSink>(fd_);
  return true;
}

bool OutputFile::Commit(std::string* error) {
  // Needs a successful Open, which makes the sink. Flush also reports an error from any earlier
  // write.
  bool flushed = sink_->Flush();
  int writeError = sink_->error();
  // Closed before the rename, as close can still report a failed write, and the target must then
  // stay untouched.
  int closed = close(fd_);
  fd_ = -1;
  // After a failed flush the sink's error is the cause, and the one from close is not used.
  if (flushed && closed != 0) writeError = errno;
  if (!flushed || closed != 0) {
    *error = "cannot write: " + ErrorText(writeError);
    Discard();
    return false;
  }
  if (!temporary_.empty()) {
    // Both names are in one folder, so the rename replaces the target in a single step.
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      *error = "cannot write: " + ErrorText(errno);
      Discard();
      return false;
    }
    // Freed only after the rename: a signal in between finds the temporary name gone and unlinks
    // nothing.
    UnregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
  }
  return true;
}

// Each member is reset once dealt with, so a second call, or the destructor after Commit, does
// nothing.
void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  UnregisterTemporary(slot_);
  slot_ = -1;
}

void InstallOutputCleanup() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaries;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}

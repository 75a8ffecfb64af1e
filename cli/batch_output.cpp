#include "batch_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "results.h"

namespace {

// A job holds up to this many outputs before it names them.
constexpr size_t kOutputsHeldInAJob = 256;

// ".NAME.pcxtmp-HOST-PID-XXXXXX": a temporary of ours names its host and process, so
// that a later run can tell one whose writer is gone. The library's saves name
// theirs alike.
constexpr std::string_view kMark = ".pcxtmp-";

std::string Host() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  return name;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary name beside `path` ending in six X's, the file name cut so that the
// whole stays a short name.
std::string TemporaryPattern(const std::string& path) {
  constexpr size_t kKeep = 100;
  const size_t slash = path.rfind('/') + 1;  // 0 without a folder
  std::string base = path.substr(slash, kKeep);
  while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
  return path.substr(0, slash) + "." + base + std::string(kMark) + Host() + "-" +
         std::to_string(getpid()) + "-XXXXXX";
}

std::string RandomName(const std::string& path) {
  static std::minstd_rand random(std::random_device{}());
  std::string name = TemporaryPattern(path);
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kDigits[random() % 36];
  return name;
}

mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool OutOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS;
}

// Whether the file system that `fd` is on takes no more: read-only, or no block left.
bool FullFileSystem(int fd) {
  struct statvfs info;
  if (fstatvfs(fd, &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) || (geteuid() == 0 ? info.f_bfree : info.f_bavail) == 0;
}

// The process is gone, or is a zombie that holds nothing any more.
bool Dead(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// The host and process that a temporary name of ours names; false for other names.
bool ParseTemporary(std::string_view name, std::string_view* host, pid_t* pid) {
  size_t mark = name.rfind(kMark);
  if (!name.starts_with('.') || mark == std::string_view::npos) return false;
  std::string_view rest = name.substr(mark + kMark.size());
  size_t random = rest.rfind('-');
  if (random == std::string_view::npos) return false;
  rest = rest.substr(0, random);
  size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  long long value = 0;
  const char* end = rest.data() + rest.size();
  auto parsed = std::from_chars(rest.data() + dash + 1, end, value);
  if (parsed.ec != std::errc() || parsed.ptr != end || value <= 0 || value > INT32_MAX)
    return false;
  *host = rest.substr(0, dash);
  *pid = static_cast<pid_t>(value);
  return true;
}

// Makes every change that the file system of `folder` has taken lasting, with one
// flush of the disk's cache; 0 or the errno. Where the journal commits in order
// (ext4, XFS), a sync of a file made now does: its change is the latest, and its
// commit's flush keeps every write done before it. Elsewhere the whole file system
// is synced, which also writes what other programs have written.
int CommitAll(const std::string& folder) {
  struct statfs kind;
  const bool ordered = statfs(folder.c_str(), &kind) == 0 &&
                       (kind.f_type == EXT4_SUPER_MAGIC || kind.f_type == XFS_SUPER_MAGIC);
  int fd =
      open(folder.c_str(), ordered ? O_TMPFILE | O_WRONLY | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int error = (ordered ? fsync(fd) : syncfs(fd)) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// Removes a file of ours at `path`, when it is a regular file.
void RemoveOurs(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
}

}  // namespace

int BatchOutputs::Open(const OutputRequest& output, std::vector<std::string>* messages) {
  int fd = open(FolderOf(output.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, NewFileMode());
  // File systems without unnamed files get a named temporary, which a later run
  // removes if this process is killed.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = TemporaryPattern(output.path);
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      named_.emplace_back(fd, name);
      fchmod(fd, NewFileMode());
    }
  }
  if (fd < 0) {
    const int error = errno;
    outOfRoom_ = outOfRoom_ || OutOfRoom(error);
    messages->push_back(
        ErrorLine(output.path, std::string("cannot write: ") + std::strerror(error)));
    return -1;
  }
  // Held while the file is written: a temporary that is locked has a writer.
  flock(fd, LOCK_EX);
  return fd;
}

std::string BatchOutputs::TakeNamed(int fd) {
  auto entry = std::find_if(named_.begin(), named_.end(),
                            [fd](const auto& named) { return named.first == fd; });
  if (entry == named_.end()) return {};
  std::string name = std::move(entry->second);
  named_.erase(entry);
  return name;
}

void BatchOutputs::Discard(int fd) {
  if (FullFileSystem(fd)) outOfRoom_ = true;
  Release({fd, TakeNamed(fd), {}, false, 0, {}});
}

void BatchOutputs::Release(const Held& held) {
  if (!held.named.empty()) unlink(held.named.c_str());
  close(held.fd);
}

BatchOutputs::~BatchOutputs() {
  for (const Held& held : held_) Release(held);
}

void BatchOutputs::Remove(const std::string& path) {
  if (!held_.empty()) held_.back().removes = path;
}

void BatchOutputs::Fail(const Held& held, const std::string& what, int error,
                        NamingFailures* failures) {
  const bool refused = error == ELOOP || error == EEXIST || error == EISDIR;
  const bool full = OutOfRoom(error);
  if (full) outOfRoom_ = true;
  std::string message = error == ELOOP    ? "the output is a symbolic link"
                        : error == EEXIST ? "exists: another writer made it first; not replaced"
                        : error == EISDIR ? "the output is a folder"
                                          : what + ": " + std::strerror(error);
  failures->emplace(held.job,
                    NamingFailure{held.path, ErrorLine(held.path, message), refused, full});
}

// Gives the held file its name; false with `error`. ELOOP: the name is a symbolic
// link.
bool BatchOutputs::Link(const Held& held, int* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(held.fd);
  const char* path = held.path.c_str();
  if (!held.replace) {
    if (!held.named.empty()) {
      if (renameat2(AT_FDCWD, held.named.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0)
        return true;
      if (errno == EINVAL && link(held.named.c_str(), path) == 0) return true;
    } else if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    *error = errno;
    return false;
  }
  struct stat info;
  if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return false;
  }
  std::string temporary = held.named;
  for (int tries = 0; temporary.empty() && tries < 100; ++tries) {
    std::string name = RandomName(held.path);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      temporary = name;
    else if (errno != EEXIST)
      break;
  }
  const bool renamed = !temporary.empty() && rename(temporary.c_str(), path) == 0;
  *error = errno;
  if (!renamed && !temporary.empty() && temporary != held.named) unlink(temporary.c_str());
  return renamed;
}

bool BatchOutputs::Commit(int fd, const OutputRequest& output, const std::string& path,
                          std::vector<std::string>*) {
  held_.push_back({fd, TakeNamed(fd), path, output.replace, job_, {}});
  if (held_.size() >= kOutputsHeldInAJob) early_.merge(Name(std::exchange(held_, {})));
  return true;
}

std::vector<BatchOutputs::Held> BatchOutputs::TakeHeld(NamingFailures* named) {
  named->merge(early_);
  early_.clear();
  return std::exchange(held_, {});
}

NamingFailures BatchOutputs::Name(std::vector<Held> held) {
  std::lock_guard lock(naming_);
  NamingFailures failures;
  // The group is synced at the cost of one flush of the disk's cache (a sync of
  // each file would flush it for each): the writes of every file are made and
  // waited for, then one commit holds what they changed. The commit also holds the
  // names the groups before were given; those of the last are committed at the end
  // of the batch.
  std::vector<bool> synced(held.size(), true);
  if (sync_ && !held.empty()) {
    for (const Held& h : held) sync_file_range(h.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    int error = 0;
    for (const Held& h : held)
      if (sync_file_range(h.fd, 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        error = errno;
    if (error == 0) error = CommitAll(FolderOf(held.back().path));
    for (size_t i = 0; i < held.size() && error != 0; ++i) {
      synced[i] = false;
      Fail(held[i], "cannot sync", error, &failures);
    }
  }
  for (size_t i = 0; i < held.size(); ++i) {
    const Held& h = held[i];
    int error = 0;
    if (synced[i] && !Link(h, &error)) Fail(h, "cannot name the output", error, &failures);
    if (synced[i] && error == 0 && !h.removes.empty()) RemoveOurs(h.removes);
    Release(h);
  }
  return failures;
}

void SyncNames(const std::string& folder) {
  CommitAll(folder);
}

void RemoveDeadTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string host = Host();
  while (const dirent* entry = readdir(dir)) {
    std::string_view named;
    pid_t pid;
    if (!ParseTemporary(entry->d_name, &named, &pid) || named != host || pid == getpid() ||
        !Dead(pid))
      continue;
    int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirfd(dir), entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

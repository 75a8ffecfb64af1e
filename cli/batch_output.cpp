#include "batch_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// After this many outputs a worker syncs the folders it linked them into; it syncs
// the rest when it ends.
constexpr size_t kOutputsPerFolderSync = 64;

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
    Failed(output.path, "cannot write", errno, messages);
    return -1;
  }
  // Held while the file is written: a temporary that is locked has a writer.
  flock(fd, LOCK_EX);
  return fd;
}

void BatchOutputs::Discard(int fd) {
  if (FullFileSystem(fd)) outOfRoom_ = true;
  Release(fd);
}

void BatchOutputs::Release(int fd) {
  for (auto named = named_.begin(); named != named_.end(); ++named) {
    if (named->first != fd) continue;
    unlink(named->second.c_str());
    named_.erase(named);
    break;
  }
  close(fd);
}

void BatchOutputs::Remove(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
}

bool BatchOutputs::Failed(const std::string& path, const std::string& what, int error,
                          std::vector<std::string>* messages) {
  if (OutOfRoom(error)) outOfRoom_ = true;
  messages->push_back(ErrorLine(path, what + ": " + std::strerror(error)));
  return false;
}

// Gives the file `fd` (or its temporary name `named`) the name `path`; false with
// `error`. ELOOP: `path` is a symbolic link.
bool BatchOutputs::Link(int fd, const std::string& named, const std::string& path, bool replace,
                        int* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!replace) {
    if (!named.empty()) {
      if (renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
      if (errno == EINVAL && link(named.c_str(), path.c_str()) == 0) return true;
    } else if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    *error = errno;
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return false;
  }
  // The signals that end a worker wait while the file has a temporary name.
  sigset_t block, mask;
  sigemptyset(&block);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signal);
  sigprocmask(SIG_BLOCK, &block, &mask);
  std::string temporary = named;
  for (int tries = 0; temporary.empty() && tries < 100; ++tries) {
    std::string name = RandomName(path);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      temporary = name;
    else if (errno != EEXIST)
      break;
  }
  const bool renamed = !temporary.empty() && rename(temporary.c_str(), path.c_str()) == 0;
  *error = errno;
  if (!renamed && !temporary.empty() && temporary != named) unlink(temporary.c_str());
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  return renamed;
}

bool BatchOutputs::Commit(int fd, const OutputRequest& output, const std::string& path,
                          std::vector<std::string>* messages) {
  if (sync_ && fsync(fd) != 0) {
    const int error = errno;
    Discard(fd);
    return Failed(path, "cannot sync", error, messages);
  }
  std::string named;
  for (const auto& [held, name] : named_)
    if (held == fd) named = name;
  int error = 0;
  const bool linked = Link(fd, named, path, output.replace, &error);
  Release(fd);
  if (!linked) {
    refused_ = refused_ || error == ELOOP || error == EEXIST || error == EISDIR;
    if (error == ELOOP)
      messages->push_back(ErrorLine(path, "the output is a symbolic link"));
    else if (error == EEXIST)
      messages->push_back(ErrorLine(path, "exists: another writer made it first; not replaced"));
    else if (error == EISDIR)
      messages->push_back(ErrorLine(path, "the output is a folder"));
    else
      Failed(path, "cannot name the output", error, messages);
    return false;
  }
  for (std::string folder = FolderOf(path);; folder = FolderOf(folder)) {
    folders_.insert(folder);
    if (folder.size() <= outDir_.size() || folder == "." || folder == "/") break;
  }
  if (++linked_ >= kOutputsPerFolderSync) SyncFolders();
  return true;
}

void BatchOutputs::SyncFolders() {
  if (sync_) {
    for (const std::string& folder : folders_) {
      int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      fsync(fd);
      close(fd);
    }
  }
  folders_.clear();
  linked_ = 0;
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

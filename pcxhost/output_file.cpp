#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Temporary files the signal handler removes; plain arrays, as a handler may read
// nothing else.
constexpr int kMaxTemporaries = 16;
char g_temporaries[kMaxTemporaries][PATH_MAX];
volatile sig_atomic_t g_temporaryUsed[kMaxTemporaries];

int RegisterTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (!g_temporaryUsed[i]) {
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
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// The file a path names once symbolic links are followed, so a link keeps
// pointing at the new contents.
std::string ResolveTarget(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return path;
  return resolved;
}

mode_t NewFileMode(const std::string& target) {
  struct stat info;
  if (stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ByteSink::ByteSink(int fd) : fd_(fd), buffer_(new unsigned char[kBufferSize]) {}

ByteSink::ByteSink(std::vector<unsigned char>* memory)
    : memory_(memory), buffer_(new unsigned char[kBufferSize]) {}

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
  while (size > 0 && error_ == 0) {
    ssize_t n = write(fd_, bytes, size);
    if (n < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void ByteSink::Write(const void* data, size_t size) {
  if (used_ + size <= kBufferSize) {
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return;
  }
  Flush();
  if (size >= kBufferSize / 2) {
    WriteAll(data, size);
  } else {
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  }
}

unsigned char* ByteSink::Reserve(size_t size) {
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

bool OutputFile::Open(const std::string& path, std::string* error) {
  target_ = ResolveTarget(path);
  struct stat info;
  if (stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or a pipe cannot be replaced; it is written as it is.
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = dir + "." + base + ".XXXXXX";
    mode_t mode = NewFileMode(target_);
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      slot_ = RegisterTemporary(temporary_);
      fchmod(fd_, mode);
    } else {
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
  bool flushed = sink_->Flush();
  int writeError = sink_->error();
  int closed = close(fd_);
  fd_ = -1;
  if (flushed && closed != 0) writeError = errno;
  if (!flushed || closed != 0) {
    *error = "cannot write: " + ErrorText(writeError);
    Discard();
    return false;
  }
  if (!temporary_.empty()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      *error = "cannot write: " + ErrorText(errno);
      Discard();
      return false;
    }
    UnregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
  }
  return true;
}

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

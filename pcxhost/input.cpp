/*
 * Gives the rest of the host one view of an input, whether it stays on disk or is held in memory.
 * The Open functions choose the form: a regular file may remain a descriptor, while other sources
 * are gathered by Collect into storage_. A DCX page owns nothing and borrows from its file, by
 * pointer or through the file's Read. For regular files the state recorded at opening lets Changed
 * tell later whether the contents can still be relied on.
 */
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Device and inode reveal a file replaced by another; size and the modification time to the
// nanosecond reveal one rewritten in place.
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

InputSource::~InputSource() {
  if (fd_ >= 0) close(fd_);
}

// Reads from `next(buffer, size)` (a count, 0 at the end, -1 with errno on a
// failure) to the end; what is not a regular file up to the input limit.
template <typename Next>
bool InputSource::Collect(uint64_t expected, Next&& next, std::string* error) {
  // A regular file is bounded by its size at opening. If it has grown, the buffer stays at
  // expected + 1 bytes, the next read is asked for 0 bytes and returns 0, and the loop ends with
  // size_ past expected for ReadAll to judge.
  const uint64_t limit = opened_ ? expected : PCX_INPUT_LIMIT;
  // The extra byte lets the read that finds the end run without enlarging the buffer first.
  storage_.resize(static_cast<size_t>(expected) + 1);
  for (;;) {
    if (storage_.size() == size_)
      storage_.resize(static_cast<size_t>(std::min<uint64_t>(size_ * 2 + 65536, limit + 1)));
    ssize_t n = next(storage_.data() + size_, storage_.size() - size_);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    size_ += static_cast<uint64_t>(n);
    if (!opened_ && size_ > limit) {
      *error = std::string(kTooLargeInput) + ": more than the input limit of " +
               std::to_string(limit) + " bytes";
      return false;
    }
  }
  // Set only after the loop, since each resize may move the storage. The storage can be longer
  // than the input; size_ is the true length.
  data_ = storage_.data();
  return true;
}

// Reads to the end; a regular file that gives fewer than its `expected` bytes, or
// whose state moved meanwhile, changed while it was read.
bool InputSource::ReadAll(int fd, uint64_t expected, std::string* error) {
  auto next = [fd](BYTE* buffer, size_t size) { return read(fd, buffer, size); };
  if (!Collect(expected, next, error)) return false;
  // Pipes and streams have no recorded state, so only regular files are checked.
  if (opened_ && (size_ < expected || Changed())) {
    *error = kChangedWhileRead;
    return false;
  }
  return true;
}

bool InputSource::Open(const std::string& name, bool inMemory, std::string* error) {
  name_ = name;
  fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "cannot open: is a directory";
    return false;
  }
  bool regular = S_ISREG(info.st_mode);
  // Recorded before any reading, so that a change during the read shows up against it.
  if (regular) opened_ = info;
  inMemory_ = inMemory || !regular || name.size() > kMaxFilterPath;
  if (!inMemory_) {
    size_ = static_cast<uint64_t>(info.st_size);
    return true;
  }
  // A pipe or device reports no useful size, so reading starts from 0 and grows.
  return ReadAll(fd_, regular ? static_cast<uint64_t>(info.st_size) : 0, error);
}

bool InputSource::OpenFd(int fd, const std::string& name, std::string* error) {
  name_ = name;
  inMemory_ = true;
  return ReadAll(fd, 0, error);
}

bool InputSource::OpenStream(pcx_stream_read_fn read, pcx_stream_seek_fn seek, void* context,
                             const std::string& name, std::string* error) {
  name_ = name;
  inMemory_ = true;
  if (seek && seek(context, 0) != 0) {
    *error = "cannot seek to the start of the stream";
    return false;
  }
  auto next = [read, context](BYTE* buffer, size_t size) -> ssize_t {
    const ptrdiff_t n = read(context, buffer, size);
    // The callback need not set errno, and a stale EINTR would make Collect retry a failed stream.
    if (n < 0) errno = EIO;
    // A count larger than the buffer is clipped, so size_ cannot run past the storage.
    return n < 0 ? -1 : static_cast<ssize_t>(std::min<size_t>(static_cast<size_t>(n), size));
  };
  return Collect(0, next, error);
}

void InputSource::OpenMemory(std::span<const BYTE> bytes, const std::string& name) {
  name_ = name;
  inMemory_ = true;
  storage_.assign(bytes.begin(), bytes.end());
  data_ = storage_.data();
  size_ = storage_.size();
}

bool InputSource::EnsureInMemory(std::string* error) {
  if (inMemory_) return true;
  const uint64_t expected = size_;
  // Set before reading so that Changed compares only the open descriptor, no longer the path.
  // size_ returns to 0 because Collect appends at size_; the descriptor is still at its start, as
  // Read uses pread.
  inMemory_ = true;
  size_ = 0;
  return ReadAll(fd_, expected, error);
}

void InputSource::OpenPage(const InputSource& file, const DcxPage& page) {
  name_ = page.name;
  inMemory_ = true;
  // Without the file in memory the pointer stays null, which sends Read through the file at
  // pageOffset_.
  data_ = file.inMemory_ ? file.data_ + page.offset : nullptr;
  pageOffset_ = page.offset;
  size_ = page.size;
  file_ = &file;
}

bool InputSource::Changed() const {
  if (file_) return file_->Changed();
  if (!opened_) return false;
  struct stat now;
  // A state that cannot be read counts as changed.
  if (fstat(fd_, &now) != 0 || !SameState(*opened_, now)) return true;
  if (inMemory_) return false;
  // The filter opens the file by its path: that must still be this file.
  return stat(name_.c_str(), &now) != 0 || !SameState(*opened_, now);
}

// The message text decides the status, so it must keep matching the constants. The size message is
// compared by its start because the limit is appended to it.
int ReadFailure(const std::string& error) {
  if (error == kChangedWhileRead) return PCX_ERR_CHANGED;
  return error.starts_with(kTooLargeInput) ? PCX_ERR_TOO_LARGE : PCX_ERR_OPEN;
}

std::optional<DcxTable> ReadInputTable(const InputSource& input) {
  if (!IsDcx(input.Read(0, 4))) return {};
  return ReadDcxTable(input.Read(0, kDcxTableBytes), input.size(), input.name());
}

std::vector<BYTE> InputSource::Read(uint64_t offset, size_t count) const {
  // Tested first, so that size_ - offset below cannot wrap around.
  if (offset >= size_) return {};
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  if (file_ && !data_) return file_->Read(pageOffset_ + offset, n);
  if (inMemory_) return std::vector<BYTE>(data_ + offset, data_ + offset + n);
  std::vector<BYTE> out(n);
  ssize_t got = pread(fd_, out.data(), n, static_cast<off_t>(offset));
  // A failed read yields no bytes and a short one yields fewer, so callers must check the length.
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

std::optional<uint64_t> EndPaletteMarkerOffset(uint64_t size) {
  constexpr uint64_t kMarkerAndColours = 1 + 768;
  // 128 bytes of header and 769 of marker and colours make 897. A file of that size has its marker
  // at 128, right behind the header; one of 1000 bytes has it at 231.
  static_assert(sizeof(PCXHeader) + kMarkerAndColours == PCX_END_PALETTE_MIN_FILE);
  if (size < PCX_END_PALETTE_MIN_FILE) return {};
  return size - kMarkerAndColours;
}

std::optional<PCXHeader> ReadHeader(const InputSource& input) {
  std::vector<BYTE> bytes = input.Read(0, sizeof(PCXHeader));
  if (bytes.size() < sizeof(PCXHeader)) return {};
  PCXHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

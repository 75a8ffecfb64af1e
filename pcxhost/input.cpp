#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

InputSource::~InputSource() {
  if (mapped_) munmap(const_cast<BYTE*>(data_), size_);
  if (fd_ > STDIN_FILENO) close(fd_);
}

bool InputSource::ReadAll(int fd, std::string* error) {
  for (;;) {
    if (storage_.size() - size_ < 65536) storage_.resize(storage_.size() * 2 + 65536);
    ssize_t n = read(fd, storage_.data() + size_, storage_.size() - size_);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    size_ += static_cast<uint64_t>(n);
  }
  data_ = storage_.data();
  return true;
}

bool InputSource::Open(const std::string& name, bool inMemory, std::string* error) {
  name_ = name;
  fd_ = name == "-" ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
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
  inMemory_ = inMemory || !regular || name.size() > kMaxFilterPath || fd_ == STDIN_FILENO;
  if (!inMemory_) {
    size_ = static_cast<uint64_t>(info.st_size);
    return true;
  }
  if (regular && info.st_size > 0 && fd_ != STDIN_FILENO) {
    void* map = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map != MAP_FAILED) {
      data_ = static_cast<const BYTE*>(map);
      size_ = static_cast<uint64_t>(info.st_size);
      mapped_ = true;
      return true;
    }
  }
  return ReadAll(fd_, error);
}

void InputSource::OpenPage(const InputSource& file, uint64_t offset, uint64_t size, size_t number) {
  name_ = PageName(file.name(), number);
  inMemory_ = true;
  data_ = file.data_ + offset;
  size_ = size;
}

InputProbe ProbeInput(const std::string& name) {
  InputProbe probe;
  struct stat info;
  if (name == "-" || name.size() > kMaxFilterPath) {
    probe.needsMemory = true;
    return probe;
  }
  if (stat(name.c_str(), &info) != 0) return probe;
  if (!S_ISREG(info.st_mode)) {
    probe.needsMemory = true;
    return probe;
  }
  InputSource input;
  std::string error;
  if (!input.Open(name, false, &error)) return probe;
  probe.dcx = ReadInputTable(input);
  probe.needsMemory = probe.dcx.has_value();
  return probe;
}

bool NeedsMemory(const std::string& name) {
  return ProbeInput(name).needsMemory;
}

std::optional<DcxTable> ReadInputTable(const InputSource& input) {
  if (!IsDcx(input.Read(0, 4))) return {};
  return ReadDcxTable(input.Read(0, kDcxTableBytes), input.size());
}

std::vector<BYTE> InputSource::Read(uint64_t offset, size_t count) const {
  if (offset >= size_) return {};
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  if (inMemory_) return std::vector<BYTE>(data_ + offset, data_ + offset + n);
  std::vector<BYTE> out(n);
  ssize_t got = pread(fd_, out.data(), n, static_cast<off_t>(offset));
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

std::optional<PCXHeader> ReadHeader(const InputSource& input) {
  std::vector<BYTE> bytes = input.Read(0, sizeof(PCXHeader));
  if (bytes.size() < sizeof(PCXHeader)) return {};
  PCXHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

PictureSize HeaderPictureSize(const PCXHeader& header, int reduce) {
  // The filter works the window out in 16-bit arithmetic; so does this.
  SHORT width = static_cast<SHORT>(header.xMax - header.xMin + 1);
  SHORT height = static_cast<SHORT>(header.yMax - header.yMin + 1);
  if (header.planes == 2) height = static_cast<SHORT>(height * 2);
  if (width <= 0 || height <= 0) return {0, 0};
  return {(static_cast<uint64_t>(width) + reduce - 1) / reduce,
          (static_cast<uint64_t>(height) + reduce - 1) / reduce};
}

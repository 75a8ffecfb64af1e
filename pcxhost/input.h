// A picture to import: a file the filter opens itself, or bytes in memory that the
// host's I/O procedure serves (standard input, pipes, paths too long for the
// filter's file record, and every file with --host-io).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dcx.h"
#include "filter/filterblock.h"

class InputSource {
 public:
  InputSource() = default;
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // "-" is standard input. `inMemory` maps or reads the whole file. False with
  // `error` when the input cannot be opened or read.
  bool Open(const std::string& name, bool inMemory, std::string* error);
  // Page `number` of a DCX file that is in memory, `size` bytes from `offset`,
  // served as a file of its own named "NAME: page N". `file` outlives it.
  void OpenPage(const InputSource& file, uint64_t offset, uint64_t size, size_t number);

  const std::string& name() const { return name_; }
  bool inMemory() const { return inMemory_; }
  std::span<const BYTE> bytes() const { return {data_, size_}; }
  uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`; fewer at the end of the file.
  std::vector<BYTE> Read(uint64_t offset, size_t count) const;

 private:
  bool ReadAll(int fd, std::string* error);

  std::string name_;
  bool inMemory_ = false;
  int fd_ = -1;
  const BYTE* data_ = nullptr;
  uint64_t size_ = 0;
  bool mapped_ = false;
  std::vector<BYTE> storage_;
};

// Whether an input can only be read from memory: standard input, anything but a
// regular file, a path longer than the filter's file record holds, or a DCX file,
// whose pages the host's I/O procedure serves as files of their own.
bool NeedsMemory(const std::string& name);

// What the host learns of an input before importing it: NeedsMemory, and the
// table of a DCX file. A file that cannot be read is left for the import to report.
struct InputProbe {
  bool needsMemory = false;
  std::optional<DcxTable> dcx;
};
InputProbe ProbeInput(const std::string& name);

// The table of an opened input; none when it is not a DCX file.
std::optional<DcxTable> ReadInputTable(const InputSource& input);

// The longest path the filter's file record holds, without its NUL.
constexpr size_t kMaxFilterPath = sizeof(FileSpec::path) - 1;

// The header as the file stores it; none when the file is shorter than 128 bytes.
std::optional<PCXHeader> ReadHeader(const InputSource& input);
// The size of the picture the filter will build from a header (after the two-plane
// rewrite and the reduction); 0 by 0 when the header gives none.
struct PictureSize {
  uint64_t width;
  uint64_t height;
};
PictureSize HeaderPictureSize(const PCXHeader& header, int reduce);

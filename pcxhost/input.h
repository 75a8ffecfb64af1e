// A picture to import: a file the filter opens itself, or bytes in memory that the
// host's I/O procedure serves (standard input, pipes, paths too long for the
// filter's file record, and every file with --host-io).
#pragma once

#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dcx.h"
#include "filter/filterblock.h"
#include "pcxhost.h"

class InputSource {
 public:
  InputSource() = default;
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // A file, kept open for the filter to read itself unless `inMemory`, or it is
  // not a regular file, or its path is longer than the filter's file record holds:
  // then read whole. False with `error` when it cannot be opened or read, or changed
  // while it was read.
  bool Open(const std::string& name, bool inMemory, std::string* error);
  // A descriptor read to its end (it stays open), or a copy of bytes in memory.
  bool OpenFd(int fd, const std::string& name, std::string* error);
  void OpenMemory(std::span<const BYTE> bytes, const std::string& name);
  // The bytes of a stream, from its start (when it can seek) to its end.
  bool OpenStream(pcx_stream_read_fn read, pcx_stream_seek_fn seek, void* context,
                  const std::string& name, std::string* error);
  // Reads a file opened for the filter whole, so the host's I/O procedure can serve
  // it.
  bool EnsureInMemory(std::string* error);
  // A page of a DCX file, served as a file of its own by the page's name; its bytes()
  // are there when the file is in memory. `file` outlives it.
  void OpenPage(const InputSource& file, const DcxPage& page);

  const std::string& name() const { return name_; }
  // The open file of a file the filter opens itself, or -1.
  int descriptor() const { return fd_; }
  bool inMemory() const { return inMemory_; }
  std::span<const BYTE> bytes() const { return {data_, size_}; }
  uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`; fewer at the end of the file.
  std::vector<BYTE> Read(uint64_t offset, size_t count) const;
  // Whether the file is no longer as it was opened: another size or time of last
  // change, or (for a file the filter opens itself) another file at its path.
  bool Changed() const;
  // The decoding work that the import under way has taken: the pages of one pass
  // over a DCX file share the count of their file.
  uint64_t& workUsed() const { return file_ ? file_->workUsed_ : workUsed_; }

 private:
  bool ReadAll(int fd, uint64_t expected, std::string* error);
  template <typename Next>
  bool Collect(uint64_t expected, Next&& next, std::string* error);

  std::string name_;
  bool inMemory_ = false;
  int fd_ = -1;
  const BYTE* data_ = nullptr;
  uint64_t size_ = 0;
  std::vector<BYTE> storage_;
  std::optional<struct stat> opened_;  // a regular file as it was when opened
  const InputSource* file_ = nullptr;  // of a page: the DCX file
  uint64_t pageOffset_ = 0;
  mutable uint64_t workUsed_ = 0;
};

// The start of the message of an input past the input limit.
constexpr char kTooLargeInput[] = "too large for a PCX or DCX file";
// The message of an input that changed while it was read.
constexpr char kChangedWhileRead[] = "the file changed while it was read";

// The status of an input that could not be read whole, from the error it gave: it
// changed, it passed the input limit, or it could not be read.
int ReadFailure(const std::string& error);

// The table of an opened input; none when it is not a DCX file.
std::optional<DcxTable> ReadInputTable(const InputSource& input);

// The longest path the filter's file record holds, without its NUL.
constexpr size_t kMaxFilterPath = sizeof(FileSpec::path) - 1;

// The header as the file stores it; none when the file is shorter than 128 bytes.
std::optional<PCXHeader> ReadHeader(const InputSource& input);
// Where the marker (12) of a 256-colour palette at the end of a file of `size`
// bytes stands: before its 768 bytes of colours, in a file that holds a header and
// them; none in a shorter file.
std::optional<uint64_t> EndPaletteMarkerOffset(uint64_t size);

// Output files: written to a temporary file beside the target and renamed over it
// when complete, so a failed or interrupted write never leaves a partial file or
// damages an existing one.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Writes all `size` bytes of `data` to `fd`, again after a signal cuts a write short:
// 0, or the errno of the write that failed (EIO when one wrote nothing).
int WriteAll(int fd, const void* data, size_t size);

// A buffered writer to a file descriptor or to memory. Spans larger than the buffer
// go straight to the descriptor, so bulk bytes are not copied.
class ByteSink {
 public:
  explicit ByteSink(int fd);
  // Appends to `memory`; a failure to grow it is the sink's ENOMEM.
  explicit ByteSink(std::vector<unsigned char>* memory);
  ~ByteSink();
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void Write(const void* data, size_t size);
  void Write(std::span<const unsigned char> bytes) { Write(bytes.data(), bytes.size()); }
  // A place for up to `size` bytes in the buffer (size at most kBufferSize), made
  // part of the output by Commit(size).
  unsigned char* Reserve(size_t size);
  void Commit(size_t size) { used_ += size; }
  bool Flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

  static constexpr size_t kBufferSize = 1 << 18;

 private:
  void WriteAll(const void* data, size_t size);

  int fd_ = -1;
  std::vector<unsigned char>* memory_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t used_ = 0;
  int error_ = 0;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file when Commit did not run
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // On failure `error` says why.
  bool Open(const std::string& path, std::string* error);
  ByteSink& sink() { return *sink_; }
  // Flushes, closes and renames; false with `error` when any write failed.
  bool Commit(std::string* error);

 private:
  void Discard();

  std::string target_;
  std::string temporary_;  // empty when writing the target directly
  int fd_ = -1;
  int slot_ = -1;
  std::unique_ptr<ByteSink> sink_;
};

// Signal handlers that remove every temporary file still open, then let the
// signal end the program as it would have.
void InstallOutputCleanup();
// Removes the temporary files in `folder` that a run on this host left when it was
// killed: ours by their names, and only when their process is gone and no one holds
// their lock. Once per folder and process: Open does it for the folder of each output.
void RemoveAbandonedTemporaries(const std::string& folder);

// batch --report: one JSON line per input, appended to the file with a single
// write under a lock, so that batches sharing the file never interleave their
// lines, and a line is there whole or not at all.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct ReportEntry {
  std::string input;
  // "ok", "failed", "skipped", "interrupted" or "not-started"
  const char* status = "failed";
  std::optional<int> result;  // the filter's result code
  std::vector<std::string> outputs;
  std::optional<uint64_t> size;  // of the input, in bytes
  double seconds = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;  // of pictures imported all the same
  // Of a skip: what was found ("ok": every output there, each complete) and when
  // the newest output was written.
  const char* previous = nullptr;
  time_t written = 0;
};

std::string ReportLine(const ReportEntry& entry);

class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Opens `path` for appending, made when missing ("-": standard output). False
  // with `error`.
  bool Open(const std::string& path, std::string* error);
  bool open() const { return fd_ >= 0; }
  // Appends one line: 0, or the errno of the write that failed, after the file was
  // cut back to its size before the line.
  int Append(const std::string& line);

 private:
  int fd_ = -1;
};

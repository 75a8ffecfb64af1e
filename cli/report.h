// batch --report: one JSON line per input, appended to the file with a single
// write, so that batches sharing the file never interleave their lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ReportEntry {
  std::string input;
  const char* status = "failed";  // "ok", "failed" or "skipped"
  std::optional<int> result;      // the filter's result code
  std::vector<std::string> outputs;
  std::optional<uint64_t> size;  // of the input, in bytes
  double seconds = 0;
  std::vector<std::string> errors;
};

std::string ReportLine(const ReportEntry& entry);

class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Opens `path` for appending, made when missing. False with `error`.
  bool Open(const std::string& path, std::string* error);
  bool open() const { return fd_ >= 0; }
  // Appends one line; false when it could not be written whole.
  bool Append(const std::string& line);

 private:
  int fd_ = -1;
};

#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json.h"

namespace {

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + JsonString(item);
  return out + "]";
}

}  // namespace

std::string ReportLine(const ReportEntry& entry) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
  return "{\"input\":" + JsonString(entry.input) + ",\"status\":\"" + entry.status +
         "\",\"result\":" + (entry.result ? std::to_string(*entry.result) : "null") +
         ",\"outputs\":" + JsonList(entry.outputs) +
         ",\"size\":" + (entry.size ? std::to_string(*entry.size) : "null") +
         ",\"seconds\":" + seconds + ",\"errors\":" + JsonList(entry.errors) + "}\n";
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) close(fd_);
}

bool ReportFile::Open(const std::string& path, std::string* error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) *error = std::string("cannot open: ") + std::strerror(errno);
  return fd_ >= 0;
}

bool ReportFile::Append(const std::string& line) {
  for (;;) {
    ssize_t n = write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(line.size());
  }
}

/*
 * Turns a ReportEntry into one line of JSON and appends it to a report that several processes may
 * share. ReportFile holds the descriptor that Open sets, Append writes through and the destructor
 * closes, so Append needs a successful Open first.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "json.h"
#include "write_all.h"

namespace {

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  // The bracket alone makes the size 1, so the first item gets no comma: a and b give ["a","b"].
  for (const std::string& item : items)
    out.append(out.size() > 1 ? "," : "").append(JsonString(item));
  return out + "]";
}

// ISO 8601 in UTC, to the second.
std::string UtcTime(time_t time) {
  struct tm parts;
  char text[32];
  if (!gmtime_r(&time, &parts) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts))
    return "";
  return text;
}

}  // namespace

// A missing result or size becomes null, but previous and written appear only when previous is
// set. Status and previous are not escaped, so they must stay plain words.
std::string ReportLine(const ReportEntry& entry) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
  return "{\"input\":" + JsonString(entry.input) + ",\"status\":\"" + entry.status +
         "\",\"result\":" + (entry.result ? std::to_string(*entry.result) : "null") +
         ",\"outputs\":" + JsonList(entry.outputs) +
         ",\"size\":" + (entry.size ? std::to_string(*entry.size) : "null") +
         ",\"seconds\":" + seconds + ",\"errors\":" + JsonList(entry.errors) +
         ",\"warnings\":" + JsonList(entry.warnings) +
         (entry.previous ? ",\"previous\":\"" + std::string(entry.previous) + "\",\"written\":\"" +
                               UtcTime(entry.written) + "\""
                         : "") +
         "}\n";
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) close(fd_);
}

// For "-" the descriptor is duplicated, so the destructor closes the copy and leaves standard
// output open.
bool ReportFile::Open(const std::string& path, std::string* error) {
  // "-" is standard output, for a pipe into another program.
  fd_ = path == "-" ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                    : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) *error = std::string("cannot open: ") + std::strerror(errno);
  return fd_ >= 0;
}

int ReportFile::Append(const std::string& line) {
  flock(fd_, LOCK_EX);
  struct stat info;
  // The size is read under the lock, so it is where this line begins: if 100 bytes were there and
  // the write fails at 130, the file is cut back to 100. A pipe has no size to return to.
  const bool regular = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  const int error = WriteAll(fd_, line.data(), line.size());
  if (error != 0 && regular) {
    int cut = ftruncate(fd_, info.st_size);
    (void)cut;
  }
  flock(fd_, LOCK_UN);
  return error;
}

/*
 * Gathers trace lines in a buffer and writes them to one descriptor. The state is global, so a
 * process has one trace at a time: OpenTrace sets the mode, TraceLine adds lines and CloseTrace
 * writes what is left.
 */
#include "trace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "results.h"
#include "write_all.h"

namespace {

int g_fd = -1;
bool g_perImport = false;
bool g_eachLine = false;  // standard error: each line as it comes, between the messages
std::string g_buffer;
int g_error = 0;

// After a write fails, nothing more is written: the trace would have a hole.
void Flush() {
  if (g_error == 0) g_error = WriteAll(g_fd, g_buffer.data(), g_buffer.size());
  g_buffer.clear();
}

void Append(const char* text, size_t size) {
  g_buffer.append(text, size);
  // In per-import mode the buffer grows until EndTraceImport, whatever its size.
  if (!g_perImport && (g_eachLine || g_buffer.size() >= 65536)) Flush();
}

}  // namespace

bool OpenTrace(const std::string& path, bool perImport, std::string* error) {
  g_eachLine = path == "-";
  g_fd = g_eachLine ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)
                    : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (g_fd < 0) {
    *error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  g_perImport = perImport;
  g_error = 0;
  return true;
}

void CloseTrace() {
  if (g_fd < 0) return;
  Flush();
  close(g_fd);
  g_fd = -1;
}

int TraceError() {
  return g_error;
}

void BeginTraceImport(std::string_view input) {
  if (g_fd < 0 || !g_perImport) return;
  // Lines gathered since the last EndTraceImport, such as any from opening the filter, belong to
  // no import and are dropped.
  g_buffer.clear();
  std::string shown = EscapeControls(input);
  Append("file ", 5);
  Append(shown.data(), shown.size());
  Append("\n", 1);
}

void EndTraceImport(bool keep) {
  if (g_fd < 0 || !g_perImport) return;
  if (!keep) {
    g_buffer.clear();
    return;
  }
  // Held only for the write, so workers wait for each other's output and not for each other's
  // imports.
  flock(g_fd, LOCK_EX);
  Flush();
  flock(g_fd, LOCK_UN);
}

void TraceLine(void*, const char* line) {
  if (g_fd < 0) return;
  // Only the newline goes through Append, so a flush comes after a complete line.
  g_buffer.append(line);
  Append("\n", 1);
}

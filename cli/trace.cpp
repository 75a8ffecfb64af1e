#include "trace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int g_fd = -1;
bool g_perImport = false;
std::string g_buffer;

void Flush() {
  size_t done = 0;
  while (done < g_buffer.size()) {
    ssize_t n = write(g_fd, g_buffer.data() + done, g_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  g_buffer.clear();
}

void Append(const char* text, size_t size) {
  g_buffer.append(text, size);
  if (!g_perImport && g_buffer.size() >= 65536) Flush();
}

}  // namespace

bool OpenTrace(const std::string& path, bool perImport, std::string* error) {
  g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (g_fd < 0) {
    *error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  g_perImport = perImport;
  return true;
}

void CloseTrace() {
  if (g_fd < 0) return;
  Flush();
  close(g_fd);
  g_fd = -1;
}

void BeginTraceImport(std::string_view input) {
  if (g_fd < 0 || !g_perImport) return;
  g_buffer.clear();
  Append("file ", 5);
  Append(input.data(), input.size());
  Append("\n", 1);
}

void EndTraceImport(bool keep) {
  if (g_fd < 0 || !g_perImport) return;
  if (!keep) {
    g_buffer.clear();
    return;
  }
  flock(g_fd, LOCK_EX);
  Flush();
  flock(g_fd, LOCK_UN);
}

void TraceLine(void*, const char* line) {
  if (g_fd < 0) return;
  Append(line, std::strlen(line));
  Append("\n", 1);
}

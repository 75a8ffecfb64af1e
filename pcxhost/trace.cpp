/*
 * Collects trace lines in one buffer and writes them to a file descriptor, which is -1 while there
 * is no trace. The observers and TraceIO add the lines. Without `perImport` they are written when
 * the buffer grows large and on closing; with it they wait for EndTraceImport. OpenTrace must come
 * before InstallObservers, which otherwise installs nothing.
 */
#include "trace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <testing.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int g_fd = -1;
bool g_perImport = false;
std::string g_buffer;

void Flush() {
  size_t done = 0;
  while (done < g_buffer.size()) {
    // A short write goes on from where it stopped and an interrupted one is repeated; after
    // another failure the remaining lines are dropped and the caller is not told.
    ssize_t n = write(g_fd, g_buffer.data() + done, g_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  g_buffer.clear();
}

void Append(const char* text, size_t size) {
  g_buffer.append(text, size);
  // In per-import mode the size does not trigger a write, since that would put part of an import
  // into the file outside the lock.
  if (!g_perImport && g_buffer.size() >= 65536) Flush();
}

void AppendLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppendLine(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length before truncation: of 300 characters only 255 are in `line`, so
  // the count is clipped to that.
  if (n > 0) Append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

// Win16 long parameters are 32 bits; anything wider is an address, which differs
// from run to run. A live global block's address is written as its handle.
void TraceMessage(const Win16MessageEvent& event) {
  char lParam[32];
  if (HGLOBAL block = Win16BlockAtAddress(reinterpret_cast<const void*>(event.lParam)))
    std::snprintf(lParam, sizeof lParam, "block:%u", block);
  else if (event.lParam > INT32_MAX || event.lParam < INT32_MIN)
    std::snprintf(lParam, sizeof lParam, "ptr");
  else
    std::snprintf(lParam, sizeof lParam, "%" PRIdPTR, event.lParam);
  AppendLine("msg %s %u %u %s\n", event.className ? event.className : "?", event.message,
             event.wParam, lParam);
}

// One line per box: line breaks inside the text are written as "\n".
std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n')
      out += "\\n";
    else if (*p != '\r')
      out += *p;
  }
  return out;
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

bool Tracing() {
  return g_fd >= 0;
}

void BeginTraceImport(std::string_view input) {
  if (g_fd < 0 || !g_perImport) return;
  // Drops lines gathered since the last import ended, which belong to no input.
  g_buffer.clear();
  Append("file ", 5);
  Append(input.data(), input.size());
  Append("\n", 1);
}

void EndTraceImport() {
  if (g_fd < 0 || !g_perImport) return;
  // One import may take several writes, so the lock spans the whole Flush.
  flock(g_fd, LOCK_EX);
  Flush();
  flock(g_fd, LOCK_UN);
}

void TraceIO(WORD op, WORD handle, LONG value, LONG result) {
  if (g_fd >= 0) AppendLine("io %u %u %d -> %d\n", op, handle, value, result);
}

void InstallObservers() {
  if (g_fd < 0) return;
  Win16SetMessageObserver(TraceMessage);
  Win16SetMessageBoxProc(
      [](void*, HWND, LPCSTR text, LPCSTR, UINT) {
        std::string line = OneLine(text);
        // Added in pieces, as a box text may be longer than AppendLine's 256 bytes.
        Append("box ", 4);
        Append(line.data(), line.size());
        Append("\n", 1);
        return 0;
      },
      nullptr);
}

#include "status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "results.h"

namespace {

size_t TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

StatusLine::StatusLine(bool show, const std::string& line) {
  if (!show) return;
  // Control characters of a name escaped, as in every message.
  const std::string text = EscapeControls(line);
  // One column short of the width, so the terminal never wraps the line; UTF-8
  // letters count once.
  const size_t width = TerminalWidth() - 1;
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) >> 6) != 2;
    if (starts && columns_ == width) break;
    columns_ += starts;
    shown += text[i];
  }
  std::fprintf(stderr, "\r%s", shown.c_str());
  std::fflush(stderr);
}

StatusLine::~StatusLine() {
  if (columns_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(columns_), "");
  std::fflush(stderr);
}

// The terminal display: draws the visible top-level dialog on a terminal, one
// character cell for each 6 by 13 pixels of the dialog (the cell in which USER
// paints its text), and turns key presses into the dialog's keyboard input.
//
// Texts, buttons and check boxes are drawn from what the windows say about
// themselves; any other control is sampled from the pixels it painted, two pixels a
// cell, as half blocks in true colour. The terminal is in raw mode while a dialog is
// shown and is restored when the last one goes, at exit, and on fatal signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "display/display.h"
#include "testing.h"

namespace win16::display {
namespace {

constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;
constexpr int kRedrawMilliseconds = 30;
constexpr BYTE kCtrlC = 3;
constexpr BYTE kCtrlZ = 26;
constexpr BYTE kEsc = 27;

// ---- Restoring the terminal from anywhere --------------------------------------
// Plain globals, as a signal handler may read nothing else.
volatile sig_atomic_t g_rawFd = -1;
struct termios g_savedModes;
int g_outputFd = -1;
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS};
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

const char kShowCursor[] = "\033[0m\033[?25h";

void RestoreTerminal() {
  int fd = g_rawFd;
  if (fd < 0) return;
  g_rawFd = -1;
  tcsetattr(fd, TCSANOW, &g_savedModes);
  ssize_t ignored = write(g_outputFd, kShowCursor, sizeof kShowCursor - 1);
  (void)ignored;
}

void OnFatalSignal(int signal) {
  RestoreTerminal();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != signal) continue;
    sigaction(signal, &g_previous[i], nullptr);
  }
  raise(signal);
}

// Set by SIGWINCH and SIGCONT: the dialog is drawn again at the next poll, after a
// continue from scratch, in raw mode again.
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;

void OnResize(int) {
  g_resized = 1;
}

void OnContinue(int) {
  g_continued = 1;
}

// A stop (Ctrl-Z, or SIGTSTP from outside) gives the terminal back in its own modes
// with the cursor shown, then stops as the default action would; the dialog comes
// back when the program is continued.
void OnStop(int signal) {
  int saved = errno;
  if (int fd = g_rawFd; fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_savedModes);
    ssize_t ignored = write(g_outputFd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
  struct sigaction stop {
  }, mine{};
  stop.sa_handler = SIG_DFL;
  sigaction(signal, &stop, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  sigaction(signal, &mine, nullptr);
  g_continued = 1;
  errno = saved;
}

void InstallRestorers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreTerminal);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    sigaction(kFatalSignals[i], &action, &g_previous[i]);
  struct sigaction other {};
  sigemptyset(&other.sa_mask);
  other.sa_flags = SA_RESTART;
  other.sa_handler = OnResize;
  sigaction(SIGWINCH, &other, nullptr);
  other.sa_handler = OnContinue;
  sigaction(SIGCONT, &other, nullptr);
  other.sa_handler = OnStop;
  sigaction(SIGTSTP, &other, nullptr);
}

// ---- Cells ----------------------------------------------------------------------
struct Cell {
  std::string glyph = " ";
  int fg = -1;  // 0xRRGGBB, -1: the terminal's own
  int bg = -1;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool reverse = false;

  bool SameLook(const Cell& o) const {
    return fg == o.fg && bg == o.bg && bold == o.bold && dim == o.dim && underline == o.underline &&
           reverse == o.reverse;
  }
};

struct Grid {
  int cols = 0;
  int rows = 0;
  std::vector<Cell> cells;

  Cell* At(int col, int row) {
    if (col < 0 || row < 0 || col >= cols || row >= rows) return nullptr;
    return &cells[static_cast<size_t>(row) * cols + col];
  }
};

// Windows texts are in code page 1252; the terminal wants UTF-8. Text that already
// is UTF-8 is kept.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0 || (more > 0 && i + more >= text.size())) return false;
    for (int k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

std::vector<std::string> Glyphs(std::string_view text) {
  std::vector<std::string> glyphs;
  if (IsUtf8(text)) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) >> 6) == 2) ++n;
      glyphs.emplace_back(text.substr(i, n));
      i += n;
    }
    return glyphs;
  }
  for (unsigned char c : text) {
    if (c < 0x80) {
      glyphs.emplace_back(1, static_cast<char>(c));
    } else if (c < 0xA0) {
      glyphs.emplace_back("?");
    } else {
      glyphs.push_back({static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))});
    }
  }
  return glyphs;
}

// A control's text without its '&' marks; `mnemonic` is the index of the glyph
// that the mark underlines, -1 for none.
std::vector<std::string> ShownText(std::string_view text, int* mnemonic) {
  std::string plain;
  *mnemonic = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && *mnemonic < 0) *mnemonic = static_cast<int>(Glyphs(plain).size());
    }
    plain += text[i];
  }
  return Glyphs(plain);
}

void PutText(Grid& grid, int col, int row, const std::vector<std::string>& glyphs, int mnemonic,
             const Cell& look) {
  for (size_t i = 0; i < glyphs.size(); ++i) {
    Cell* cell = grid.At(col + static_cast<int>(i), row);
    if (!cell) continue;
    *cell = look;
    cell->glyph = glyphs[i];
    cell->underline = static_cast<int>(i) == mnemonic;
  }
}

std::string WindowText(HWND window) {
  char text[256];
  int n = GetWindowText(window, text, sizeof text);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ClassName(HWND window) {
  char name[64];
  int n = GetClassName(window, name, sizeof name);
  return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

// A control's place in cells: its first and last columns and its middle row.
struct Place {
  int left, right, row;
};

Place PlaceOf(HWND control, const RECT& dialog) {
  RECT r;
  GetWindowRect(control, &r);
  int left = (r.left - dialog.left) / kCellWidth;
  int right = std::max(left, (r.right - dialog.left - 1) / kCellWidth);
  int row = ((r.top + r.bottom) / 2 - dialog.top) / kCellHeight;
  return {left, right, row};
}

// Centred on the control; a text wider than the control (the terminal's cells are
// wider than the dialog font's letters) spills over both sides, inside the dialog.
void DrawCentred(Grid& grid, const Place& p, std::string_view text, const Cell& look) {
  int mnemonic;
  std::vector<std::string> glyphs = ShownText(text, &mnemonic);
  int length = static_cast<int>(glyphs.size());
  int col = (p.left + p.right + 1 - length) / 2;
  col = std::max(0, std::min(col, grid.cols - length));
  PutText(grid, col, p.row, glyphs, mnemonic, look);
}

void DrawButton(Grid& grid, HWND button, const Place& p, LONG style) {
  Cell look;
  look.dim = !IsWindowEnabled(button);
  look.reverse = GetFocus() == button && !look.dim;
  std::string text = WindowText(button);
  switch (style & 0x0F) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
      bool checked = SendMessage(button, BM_GETCHECK, 0, 0) != 0;
      int mnemonic;
      std::vector<std::string> glyphs = ShownText(text, &mnemonic);
      glyphs.insert(glyphs.begin(), {"[", checked ? "x" : " ", "]", " "});
      PutText(grid, p.left, p.row, glyphs, mnemonic < 0 ? -1 : mnemonic + 4, look);
      return;
    }
    default:
      look.bold = (style & 0x0F) == BS_DEFPUSHBUTTON;
      DrawCentred(grid, p, "[ " + text + " ]", look);
  }
}

void DrawStatic(Grid& grid, HWND control, const Place& p, LONG style) {
  switch (style & 0x0F) {
    case SS_ICON:
      return;
    case SS_BLACKRECT:
      for (int col = p.left; col <= p.right; ++col)
        if (Cell* cell = grid.At(col, p.row)) cell->glyph = "\u2500";
      return;
    default: {
      Cell look;
      look.dim = !IsWindowEnabled(control);
      DrawCentred(grid, p, WindowText(control), look);
    }
  }
}

int PixelColour(const BYTE* pixels, int stride, int x, int y) {
  const BYTE* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
  return p[2] << 16 | p[1] << 8 | p[0];
}

// Any other control: its painted pixels, the upper and the lower half of each cell
// sampled at their middles.
void DrawPixels(Grid& grid, HWND control, const Place& p) {
  int width, height, stride;
  const BYTE* pixels = Win16GetWindowPixels(control, &width, &height, &stride);
  if (!pixels || width <= 0 || height <= 0) return;
  for (int col = p.left; col <= p.right; ++col) {
    Cell* cell = grid.At(col, p.row);
    if (!cell) continue;
    int x = std::clamp((col - p.left) * kCellWidth + kCellWidth / 2, 0, width - 1);
    cell->glyph = "\u2580";
    cell->fg = PixelColour(pixels, stride, x, height / 4);
    cell->bg = PixelColour(pixels, stride, x, height * 3 / 4);
  }
}

Grid Layout(HWND dialog) {
  RECT frame;
  GetWindowRect(dialog, &frame);
  Grid grid;
  grid.cols = std::max(1, (frame.right - frame.left + kCellWidth - 1) / kCellWidth);
  grid.rows = std::max(1, (frame.bottom - frame.top + kCellHeight - 1) / kCellHeight);
  grid.cells.resize(static_cast<size_t>(grid.cols) * grid.rows);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    Place place = PlaceOf(child, frame);
    LONG style = GetWindowLong(child, GWL_STYLE);
    std::string name = ClassName(child);
    if (strcasecmp(name.c_str(), "BUTTON") == 0)
      DrawButton(grid, child, place, style);
    else if (strcasecmp(name.c_str(), "STATIC") == 0)
      DrawStatic(grid, child, place, style);
    else
      DrawPixels(grid, child, place);
  }
  return grid;
}

void AppendLook(std::string& out, const Cell& c) {
  out += "\033[0";
  if (c.bold) out += ";1";
  if (c.dim) out += ";2";
  if (c.underline) out += ";4";
  if (c.reverse) out += ";7";
  if (c.fg >= 0)
    out += ";38;2;" + std::to_string(c.fg >> 16) + ";" + std::to_string(c.fg >> 8 & 0xFF) + ";" +
           std::to_string(c.fg & 0xFF);
  if (c.bg >= 0)
    out += ";48;2;" + std::to_string(c.bg >> 16) + ";" + std::to_string(c.bg >> 8 & 0xFF) + ";" +
           std::to_string(c.bg & 0xFF);
  out += "m";
}

// The grid in a frame, each line cut to `width` columns.
std::vector<std::string> Render(const Grid& grid, int width) {
  std::vector<std::string> lines;
  int inner = std::max(0, std::min(grid.cols, width - 2));
  auto rule = [inner](const char* left, const char* right) {
    std::string line = left;
    for (int i = 0; i < inner; ++i) line += "\u2500";
    return line + right;
  };
  lines.push_back(rule("\u250C", "\u2510"));
  for (int row = 0; row < grid.rows; ++row) {
    std::string line = "\u2502";
    const Cell* look = nullptr;
    for (int col = 0; col < inner; ++col) {
      const Cell& cell = grid.cells[static_cast<size_t>(row) * grid.cols + col];
      if (!look || !cell.SameLook(*look)) AppendLook(line, cell);
      look = &cell;
      line += cell.glyph;
    }
    lines.push_back(line + "\033[0m\u2502");
  }
  lines.push_back(rule("\u2514", "\u2518"));
  return lines;
}

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int outputFd, int inputFd) : out_(outputFd), in_(inputFd) {}
  ~TerminalDisplay() override {
    Erase();
    LeaveRaw();
    if (in_ >= 0) close(in_);
  }

  void WindowShown(HWND window) override;
  void WindowHidden(HWND window) override { Forget(window); }
  void WindowDestroyed(HWND window) override { Forget(window); }
  void WindowPainted(HWND) override { dirty_ = true; }
  void PollInput() override;
  bool WaitForInput() override;
  int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override;

 private:
  void Forget(HWND window);
  void Draw();
  void Erase();
  void EnterRaw();
  void LeaveRaw();
  void Stop();
  void TakeSignals();
  void Emit(const std::string& text);
  int Width() const;
  bool ReadKeys(int timeoutMs);
  void Key(UINT virtualKey, bool alt = false);
  void Space();
  size_t Escape(const BYTE* bytes, size_t size, size_t i);

  int out_;
  int in_;
  std::vector<HWND> shown_;
  int drawnLines_ = 0;
  bool dirty_ = false;
  bool raw_ = false;
  struct termios rawModes_ {};
  int interrupts_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

void TerminalDisplay::Emit(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(out_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int TerminalDisplay::Width() const {
  struct winsize size {};
  if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void TerminalDisplay::EnterRaw() {
  if (raw_ || in_ < 0) return;
  if (tcgetattr(in_, &g_savedModes) != 0) return;
  struct termios modes = g_savedModes;
  modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~(IXON | ICRNL | INLCR);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  InstallRestorers();
  g_resized = 0;
  g_continued = 0;
  g_outputFd = out_;
  if (tcsetattr(in_, TCSANOW, &modes) != 0) return;
  rawModes_ = modes;
  g_rawFd = in_;
  raw_ = true;
}

// Ctrl-Z in raw mode, where the terminal sends no signal: the program's group is
// stopped as the terminal would stop it, which runs OnStop.
void TerminalDisplay::Stop() {
  Erase();
  kill(0, SIGTSTP);
}

// A resize draws the dialog again at the new width; a continue takes the terminal
// back and draws it anew below whatever the shell printed meanwhile.
void TerminalDisplay::TakeSignals() {
  if (g_continued) {
    g_continued = 0;
    g_resized = 0;
    if (raw_) {
      tcsetattr(in_, TCSANOW, &rawModes_);
      Emit("\033[?25l");
    }
    drawnLines_ = 0;
    Draw();
  } else if (g_resized) {
    g_resized = 0;
    Erase();
    Draw();
  }
}

void TerminalDisplay::LeaveRaw() {
  if (!raw_) return;
  raw_ = false;
  RestoreTerminal();
}

void TerminalDisplay::WindowShown(HWND window) {
  if (GetWindowLong(window, GWL_STYLE) & WS_CHILD) return;
  shown_.erase(std::remove(shown_.begin(), shown_.end(), window), shown_.end());
  shown_.push_back(window);
  EnterRaw();
  Emit("\033[?25l");
  Draw();
}

void TerminalDisplay::Forget(HWND window) {
  auto it = std::find(shown_.begin(), shown_.end(), window);
  if (it == shown_.end()) return;
  shown_.erase(it);
  Erase();
  if (shown_.empty()) {
    LeaveRaw();
    Emit(kShowCursor);
  } else {
    Draw();
  }
}

void TerminalDisplay::Draw() {
  dirty_ = false;
  lastDraw_ = std::chrono::steady_clock::now();
  if (shown_.empty()) return;
  std::vector<std::string> lines = Render(Layout(shown_.back()), Width());
  std::string text;
  if (drawnLines_ > 0) text += "\r\033[" + std::to_string(drawnLines_) + "A";
  for (const std::string& line : lines) text += "\r" + line + "\033[K\n";
  if (drawnLines_ > static_cast<int>(lines.size())) text += "\033[J";
  drawnLines_ = static_cast<int>(lines.size());
  Emit(text);
}

void TerminalDisplay::Erase() {
  if (drawnLines_ == 0) return;
  Emit("\r\033[" + std::to_string(drawnLines_) + "A\033[J");
  drawnLines_ = 0;
}

void TerminalDisplay::Key(UINT virtualKey, bool alt) {
  PostKeyInput(virtualKey, alt);
}

// Space toggles a dialog's check box wherever the focus is; without one it presses
// the focused button.
void TerminalDisplay::Space() {
  if (shown_.empty()) return;
  for (HWND child = GetWindow(shown_.back(), GW_CHILD); child;
       child = GetWindow(child, GW_HWNDNEXT)) {
    LONG kind = GetWindowLong(child, GWL_STYLE) & 0x0F;
    if (strcasecmp(ClassName(child).c_str(), "BUTTON") == 0 &&
        (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)) {
      if (GetFocus() == child)
        Key(VK_SPACE);
      else
        PostClickInput(child);
      return;
    }
  }
  Key(VK_SPACE);
}

// An escape sequence from byte i (the Esc): a lone Esc, Alt with a key, or a
// terminal's sequence for a cursor key. Returns the bytes used.
size_t TerminalDisplay::Escape(const BYTE* bytes, size_t size, size_t i) {
  if (i + 1 >= size) {
    Key(VK_ESCAPE);
    return 1;
  }
  BYTE next = bytes[i + 1];
  if (next == '[' || next == 'O') {
    size_t end = i + 2;
    while (end < size && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    if (end < size) {
      switch (bytes[end]) {
        case 'A':
          Key(VK_UP);
          break;
        case 'B':
          Key(VK_DOWN);
          break;
        case 'C':
          Key(VK_RIGHT);
          break;
        case 'D':
          Key(VK_LEFT);
          break;
        case 'Z':
          Key(VK_TAB);
          break;
        default:
          break;
      }
    }
    return std::min(end, size - 1) - i + 1;
  }
  if (next == kEsc) {
    Key(VK_ESCAPE);
    return 1;
  }
  if (next >= 0x20 && next < 0x7F) {
    Key(static_cast<UINT>(std::toupper(next)), true);
    return 2;
  }
  Key(VK_ESCAPE);
  return 1;
}

// Reads what the terminal has (waiting up to `timeoutMs`) and posts it as keys.
// False when the terminal is gone.
bool TerminalDisplay::ReadKeys(int timeoutMs) {
  if (in_ < 0 || !raw_) return false;
  struct pollfd ready {
    in_, POLLIN, 0
  };
  if (poll(&ready, 1, timeoutMs) <= 0) return true;
  if (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
  BYTE bytes[64];
  ssize_t n = read(in_, bytes, sizeof bytes);
  if (n <= 0) return n == 0 ? false : true;
  size_t size = static_cast<size_t>(n);
  // A lone Esc may be the start of a sequence still on its way.
  if (bytes[size - 1] == kEsc && size < sizeof bytes) {
    struct pollfd more {
      in_, POLLIN, 0
    };
    if (poll(&more, 1, 25) > 0) {
      ssize_t m = read(in_, bytes + size, sizeof bytes - size);
      if (m > 0) size += static_cast<size_t>(m);
    }
  }
  for (size_t i = 0; i < size;) {
    BYTE c = bytes[i];
    size_t used = 1;
    if (c == kCtrlC) {
      if (++interrupts_ >= 2) {
        Erase();
        LeaveRaw();
        raise(SIGINT);
      }
      Key(VK_ESCAPE);
    } else if (c == kCtrlZ) {
      Stop();
    } else if (c == kEsc) {
      used = Escape(bytes, size, i);
    } else if (c == '\r' || c == '\n') {
      Key(VK_RETURN);
    } else if (c == '\t') {
      Key(VK_TAB);
    } else if (c == ' ') {
      Space();
    } else if (c >= 0x21 && c < 0x7F) {
      Key(static_cast<UINT>(std::toupper(c)));
    }
    i += used;
  }
  return true;
}

void TerminalDisplay::PollInput() {
  ReadKeys(0);
  TakeSignals();
  auto since = std::chrono::steady_clock::now() - lastDraw_;
  if (dirty_ && since >= std::chrono::milliseconds(kRedrawMilliseconds)) Draw();
}

bool TerminalDisplay::WaitForInput() {
  TakeSignals();
  if (dirty_) Draw();
  return ReadKeys(100);
}

// A box of the text and its buttons, answered with Enter (the first button) or Esc
// (Cancel, when the box has one).
int TerminalDisplay::ShowMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  std::string box = "\r\033[K";
  if (caption) box += std::string(caption) + ": ";
  box += text ? text : "";
  int first = FirstButton(type);
  UINT buttons = type & 0x0F;
  bool cancel = buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL || buttons == MB_RETRYCANCEL;
  bool wasRaw = raw_;
  EnterRaw();
  if (!raw_) {
    Emit(box + "\n");
    return first;
  }
  Erase();
  Emit(box + (cancel ? "  [Enter: OK, Esc: Cancel]" : "  [Enter]"));
  int answer = first;
  for (;;) {
    struct pollfd ready {
      in_, POLLIN, 0
    };
    int polled = poll(&ready, 1, -1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & (POLLHUP | POLLERR))) break;
    BYTE c;
    if (read(in_, &c, 1) != 1) break;
    if (c == '\r' || c == '\n') break;
    if ((c == kEsc || c == kCtrlC) && cancel) {
      answer = IDCANCEL;
      break;
    }
  }
  Emit("\r\n");
  if (!wasRaw) LeaveRaw();
  if (!shown_.empty()) Draw();
  return answer;
}

std::unique_ptr<Display> MakeTerminalDisplay(int terminalFd) {
  int input = -1;
  if (isatty(terminalFd)) {
    const char* name = ttyname(terminalFd);
    input = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  }
  return std::make_unique<TerminalDisplay>(terminalFd, input);
}

struct Registration {
  Registration() { RegisterTerminalDisplay(MakeTerminalDisplay); }
} g_registration;

}  // namespace
}  // namespace win16::display

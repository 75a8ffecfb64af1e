// The terminal display: draws the visible top-level dialog on a terminal (as
// terminal_screen.h lays it out: in a frame of cells, or as one line of plain text
// where the terminal takes no escape sequences) and turns key presses into the
// dialog's keyboard input. The terminal is in raw mode while a dialog is shown and
// is restored when the last one goes, at exit, and on fatal signals.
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
#include "display/terminal_screen.h"
#include "winhost.h"

namespace win16::display {
namespace {

constexpr int kRedrawMilliseconds = 30;
constexpr BYTE kCtrlC = 3;
constexpr BYTE kCtrlZ = 26;
constexpr BYTE kEsc = 27;

// ---- Restoring the terminal from anywhere --------------------------------------
// Plain globals, as a signal handler may read nothing else.
volatile sig_atomic_t g_rawFd = -1;
struct termios g_savedModes;
int g_outputFd = -1;
volatile sig_atomic_t g_showCursor = 1;  // the cursor was hidden, so restoring shows it
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS};
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

const char kShowCursor[] = "\033[0m\033[?25h";

void RestoreTerminal() {
  int fd = g_rawFd;
  if (fd < 0) return;
  g_rawFd = -1;
  tcsetattr(fd, TCSANOW, &g_savedModes);
  if (!g_showCursor) return;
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

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int outputFd, int inputFd, TerminalKind kind)
      : out_(outputFd), in_(inputFd), kind_(kind) {}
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
  void DrawLine();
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
  TerminalKind kind_;
  std::vector<HWND> shown_;
  int drawnLines_ = 0;
  std::string drawnLine_;  // plain: the line shown
  size_t drawnColumns_ = 0;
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
  // The modes are the terminal's: set through the descriptor it is drawn on, the one
  // a sandboxed worker may set them on.
  if (raw_ || in_ < 0) return;
  if (tcgetattr(out_, &g_savedModes) != 0) return;
  struct termios modes = g_savedModes;
  modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~(IXON | ICRNL | INLCR);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  InstallRestorers();
  g_resized = 0;
  g_continued = 0;
  g_outputFd = out_;
  g_showCursor = !kind_.plain;
  if (tcsetattr(out_, TCSANOW, &modes) != 0) return;
  rawModes_ = modes;
  g_rawFd = out_;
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
      tcsetattr(out_, TCSANOW, &rawModes_);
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
  if (!kind_.plain) Emit("\033[?25l");
  Draw();
}

void TerminalDisplay::Forget(HWND window) {
  auto it = std::find(shown_.begin(), shown_.end(), window);
  if (it == shown_.end()) return;
  shown_.erase(it);
  Erase();
  if (shown_.empty()) {
    LeaveRaw();
    if (!kind_.plain) Emit(kShowCursor);
  } else {
    Draw();
  }
}

void TerminalDisplay::Draw() {
  dirty_ = false;
  lastDraw_ = std::chrono::steady_clock::now();
  if (shown_.empty()) return;
  if (kind_.plain) {
    DrawLine();
    return;
  }
  std::vector<std::string> lines = DrawDialog(shown_.back(), Width(), kind_);
  std::string text;
  if (drawnLines_ > 0) text += "\r\033[" + std::to_string(drawnLines_) + "A";
  for (const std::string& line : lines) text += "\r" + line + "\033[K\n";
  if (drawnLines_ > static_cast<int>(lines.size())) text += "\033[J";
  drawnLines_ = static_cast<int>(lines.size());
  Emit(text);
}

// Without escape sequences the line is written again from its start, blanks
// covering what a longer line before it left; it stays one column short of the
// width, so the terminal never wraps it.
void TerminalDisplay::DrawLine() {
  std::string line = DialogLine(shown_.back(), Width() - 1);
  if (line == drawnLine_) return;
  size_t columns = 0;
  for (unsigned char c : line) columns += (c >> 6) != 2;
  std::string text = "\r" + line;
  if (columns < drawnColumns_) text += std::string(drawnColumns_ - columns, ' ');
  Emit(text);
  drawnLine_ = line;
  drawnColumns_ = columns;
}

void TerminalDisplay::Erase() {
  if (kind_.plain) {
    if (drawnColumns_ > 0) Emit(std::string("\r").append(drawnColumns_, ' ').append("\r"));
    drawnLine_.clear();
    drawnColumns_ = 0;
    return;
  }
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
    if (!IsCheckBox(child)) continue;
    if (GetFocus() == child)
      Key(VK_SPACE);
    else
      PostClickInput(child);
    return;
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
        // As the terminal's own interrupt: to every process of the job.
        kill(0, SIGINT);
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
  std::string box = kind_.plain ? "\r" : "\r\033[K";
  if (caption) box += std::string(caption) + ": ";
  box += text ? text : "";
  int first = Win16FirstButton(type);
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
    // A terminal open for reading gives the keys itself (so a process that may open
    // nothing, a sandboxed worker, can read them); else its name is opened.
    const int mode = fcntl(terminalFd, F_GETFL);
    if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR) {
      input = fcntl(terminalFd, F_DUPFD_CLOEXEC, 0);
    } else {
      const char* name = ttyname(terminalFd);
      input = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    }
  }
  return std::make_unique<TerminalDisplay>(terminalFd, input, TerminalKindOfEnvironment());
}

struct Registration {
  Registration() { RegisterTerminalDisplay(MakeTerminalDisplay); }
} g_registration;

}  // namespace
}  // namespace win16::display

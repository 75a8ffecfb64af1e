// The headless display, the choice of display, and Win16SetDisplay.
#include <cstdio>

#include "display/display.h"
#include "user/user.h"
#include "winhost.h"

namespace win16::display {
namespace {

class HeadlessDisplay final : public Display {
 public:
  void WindowShown(HWND) override {}
  void WindowHidden(HWND) override {}
  void WindowDestroyed(HWND) override {}
  void WindowPainted(HWND) override {}
  void PollInput() override {}
  // With no input ever to come, false makes a modal dialog close with -1 instead of waiting
  // forever.
  bool WaitForInput() override { return false; }

  int ShowMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) override {
    // A null text prints as an empty string, since %s must not be given a null pointer.
    if (caption)
      std::fprintf(stderr, "%s: %s\n", caption, text ? text : "");
    else
      std::fprintf(stderr, "%s\n", text ? text : "");
    return Win16FirstButton(type);
  }
};

// Built on first call, so it works whatever order static initialisers run in; SetCurrent never
// leaves it null, which lets Current dereference it unchecked.
std::unique_ptr<Display>& Slot() {
  static std::unique_ptr<Display> display = MakeHeadlessDisplay();
  return display;
}

// Constant-initialised, so a static initialiser of another file may set it first.
TerminalDisplayFactory g_terminalFactory = nullptr;

void AnnounceVisibleWindows(Display& display) {
  for (HWND w : user::TopLevelWindows())
    if (IsWindowVisible(w)) display.WindowShown(w);
}

}  // namespace

Display& Current() {
  return *Slot();
}

void SetCurrent(std::unique_ptr<Display> display) {
  // The assignment destroys the old display, so a terminal one erases its dialog and restores the
  // modes before the new one is told of any window.
  Slot() = display ? std::move(display) : MakeHeadlessDisplay();
  AnnounceVisibleWindows(*Slot());
}

std::unique_ptr<Display> MakeHeadlessDisplay() {
  return std::make_unique<HeadlessDisplay>();
}

void RegisterTerminalDisplay(TerminalDisplayFactory factory) {
  g_terminalFactory = factory;
}
TerminalDisplayFactory TerminalFactory() {
  return g_terminalFactory;
}

}  // namespace win16::display

int Win16FirstButton(UINT type) {
  // The low four bits select the button set; icon and default-button flags are dropped, so
  // MB_YESNO | MB_ICONQUESTION (0x24) gives 4 and answers IDYES.
  switch (type & 0x000F) {
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    default:
      return IDOK;
  }
}

BOOL Win16SetDisplay(Win16DisplayKind kind, int terminalFd) {
  using namespace win16::display;
  if (kind == WIN16_DISPLAY_HEADLESS) {
    SetCurrent(nullptr);
    return TRUE;
  }
  if (kind != WIN16_DISPLAY_TERMINAL) return FALSE;
  TerminalDisplayFactory factory = TerminalFactory();
  // Each failure returns before SetCurrent, leaving the present display in use.
  if (!factory) return FALSE;
  std::unique_ptr<Display> display = factory(terminalFd);
  if (!display) return FALSE;
  SetCurrent(std::move(display));
  return TRUE;
}

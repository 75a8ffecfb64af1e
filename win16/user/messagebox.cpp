// Message boxes, the beep, and the fatal end of the task.
#include <cstdio>
#include <cstdlib>

#include "display/display.h"
#include "testing.h"

namespace {
Win16MessageBoxObserver& Observer() {
  static Win16MessageBoxObserver observer;
  return observer;
}
}  // namespace

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (Observer()) Observer()(owner, text, caption, type);
  return win16::display::Current().ShowMessageBox(owner, text, caption, type);
}

void MessageBeep(UINT) {}

void FatalAppExit(UINT, LPCSTR message) {
  std::fprintf(stderr, "fatal application exit: %s\n", message ? message : "");
  std::fflush(stderr);
  std::abort();
}

void Win16SetMessageBoxObserver(Win16MessageBoxObserver observer) {
  Observer() = std::move(observer);
}

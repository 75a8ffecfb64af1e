// Message boxes, the beep, and the fatal end of the task.
#include <cstdio>
#include <cstdlib>

#include "display/display.h"
#include "winhost.h"

namespace {

// Answers message boxes through an optional hook, else through the current display. MessageBox
// takes the hook's answer only if the requested box has that button.
struct MessageBoxHook {
  Win16MessageBoxProc proc = nullptr;
  void* context = nullptr;
};

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

// The low four bits choose the button set; an unknown set has no buttons, so any hook answer is
// refused.
bool HasButton(UINT type, int button) {
  switch (type & 0x000F) {
    case MB_OK:
      return button == IDOK;
    case MB_OKCANCEL:
      return button == IDOK || button == IDCANCEL;
    case MB_ABORTRETRYIGNORE:
      return button == IDABORT || button == IDRETRY || button == IDIGNORE;
    case MB_YESNOCANCEL:
      return button == IDYES || button == IDNO || button == IDCANCEL;
    case MB_YESNO:
      return button == IDYES || button == IDNO;
    case MB_RETRYCANCEL:
      return button == IDRETRY || button == IDCANCEL;
  }
  return false;
}

}  // namespace

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // A copy, so the hook may replace itself during the call.
  const MessageBoxHook hook = Hook();
  if (hook.proc) {
    int answer = hook.proc(hook.context, owner, text, caption, type);
    if (HasButton(type, answer)) return answer;
  }
  return win16::display::Current().ShowMessageBox(owner, text, caption, type);
}

void MessageBeep(UINT) {}

void FatalAppExit(UINT, LPCSTR message) {
  std::fprintf(stderr, "fatal application exit: %s\n", message ? message : "");
  // abort need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

// A null proc removes the hook and drops its context.
void Win16SetMessageBoxProc(Win16MessageBoxProc proc, void* context) {
  Hook() = MessageBoxHook{proc, proc ? context : nullptr};
}

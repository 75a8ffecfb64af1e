// The display: how USER's visible top-level windows are shown, and where interactive
// input comes from. USER calls the current display; a display reads windows back only
// through the public API (GetWindow, GetWindowText, GetClassName, GetWindowLong,
// IsWindowEnabled, GetWindowRect, SendMessage(BM_GETCHECK), Win16GetWindowPixels) and
// gives input only through PostKeyInput and PostClickInput.
//
// Two displays exist: the headless one (shows nothing, never has input) and the
// terminal one, which plugs in from its own file with RegisterTerminalDisplay from a
// static initialiser; Win16SetDisplay (winhost.h) chooses between them.
#pragma once

#include <windows.h>

#include <memory>

namespace win16::display {

class Display {
 public:
  virtual ~Display() = default;

  // A top-level window became visible, was hidden, or is being destroyed (called
  // before it goes, so it can still be read).
  virtual void WindowShown(HWND topLevel) = 0;
  virtual void WindowHidden(HWND topLevel) = 0;
  virtual void WindowDestroyed(HWND topLevel) = 0;
  // Something painted into the surface of a top-level window (EndPaint, ReleaseDC).
  virtual void WindowPainted(HWND topLevel) = 0;

  // Called at every poll of the message queue: take whatever input is ready, without
  // waiting.
  virtual void PollInput() = 0;
  // Called when a loop waiting for a message finds the queue empty and no scripted
  // input pending: wait for input (for a while, or until some arrives) and answer
  // whether input can still come. False ends the wait: a modal dialog then closes
  // with -1 and GetMessage returns -1.
  virtual bool WaitForInput() = 0;

  // A message box: shows it and returns the button chosen (IDOK and friends).
  virtual int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) = 0;
};

// The display USER talks to; the headless one until another is chosen.
Display& Current();
// Makes `display` current (null: headless). Visible top-level windows are announced
// to it with WindowShown.
void SetCurrent(std::unique_ptr<Display> display);

// The headless display: shows nothing, has no input; a message box writes its
// caption and text to stderr and answers with the box's first button.
std::unique_ptr<Display> MakeHeadlessDisplay();

// The terminal display's maker, set by the terminal display's own file.
using TerminalDisplayFactory = std::unique_ptr<Display> (*)(int terminalFd);
void RegisterTerminalDisplay(TerminalDisplayFactory factory);
TerminalDisplayFactory TerminalFactory();  // null until registered

// Input from a display, delivered as the scripted input of testing.h is: a key to
// the focused window of the active window (WM_KEYDOWN/WM_KEYUP, or WM_SYSKEYDOWN/
// WM_SYSKEYUP with Alt), a click (button down and up at its centre) on a control.
void PostKeyInput(UINT virtualKey, bool alt);
void PostClickInput(HWND control);

}  // namespace win16::display

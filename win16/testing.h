// Hooks of the platform for tests: fault injection, module definitions held in the
// process, live-object counts, scripted input, the message observer as a C++
// callable and what windows painted. Not part of the Windows API, not installed,
// C++ only; the platform's functions here have C linkage. What a host needs is in
// winhost.h.
#pragma once

#include <functional>
#include <string>

#include "windows.h"
#include "winhost.h"

extern "C" {

// ---- Fault injection ------------------------------------------------------------
// Every allocation the platform makes counts: global and local blocks, GDI objects,
// windows, device contexts and the metafile recorder's storage. Locks count apart.
// Win16FailAllocation(n): the n-th allocation from now fails (1: the next one);
// 0 switches it off. Win16FailLock likewise for GlobalLock and LocalLock.
void Win16FailAllocation(long n);
void Win16FailLock(long n);
// How many allocations and locks have been made since the counters were reset.
long Win16AllocationCount(void);
long Win16LockCount(void);
void Win16ResetFaults(void);  // both off, both counters 0

// ---- Modules --------------------------------------------------------------------
// Loads a module definition held in the process as LoadLibrary loads a shared object:
// an instance handle of 32 or more (LibMain, when given, has run and not failed), or
// an error value below 32. FreeLibrary frees it. The definition must outlive it.
HINSTANCE Win16LoadModuleDefinition(const MODULEDEFINITION* definition);

// ---- Live objects ---------------------------------------------------------------
struct Win16LiveCounts {
  long globalBlocks;
  long globalLocks;  // the sum of the lock counts of all global blocks
  long localBlocks;
  long files;
  long windows;
  long gdiObjects;  // brushes, pens, palettes and device contexts, stock objects not counted
  long metafiles;   // recordings in progress and finished metafiles
  long modules;

  long total() const {
    return globalBlocks + globalLocks + localBlocks + files + windows + gdiObjects + metafiles +
           modules;
  }
};
Win16LiveCounts Win16GetLiveCounts(void);

// ---- Scripted input -------------------------------------------------------------
// Input for dialogs, delivered at the n-th poll of the message queue from now: every
// PeekMessage is one poll, and so is every round of a wait in GetMessage or a modal
// dialog's loop; 1 is the very next poll. At its poll the input is posted, behind
// what the queue already holds.
// A click goes to the item of the active window with that id, as the mouse's
// WM_LBUTTONDOWN and WM_LBUTTONUP at its centre (a disabled button ignores them). A
// key goes to the focused window of the active window (or the active window itself)
// as WM_KEYDOWN and WM_KEYUP, or WM_SYSKEYDOWN and WM_SYSKEYUP with Alt held;
// TranslateMessage makes WM_CHAR or WM_SYSCHAR of printable keys.
void Win16ScheduleClick(long poll, int controlId);
void Win16ScheduleKey(long poll, UINT virtualKey, bool alt = false);
void Win16ClearScheduledInput(void);
// True while scheduled input is still waiting: a modal loop with an empty queue and
// nothing scheduled (and no interactive display) cannot get input and gives up.
bool Win16HasScheduledInput(void);
// How many polls of the queue there have been. The poll observer of winhost.h runs
// before the scripted input due at its poll is delivered: input it schedules for the
// next poll (1) arrives at this one.
long Win16PollCount(void);

// ---- Windows' pixels ------------------------------------------------------------
// The pixels a window's surface holds (top-down, blue, green, red), from the window's
// client origin: width and height are its client size, cut to its top-level window's
// surface, and rows are `stride` bytes apart. Null when it has none. USER paints its
// own controls on a surface when it is read (here) or drawn on, so the pixels are valid
// until the next painting.
const BYTE* Win16GetWindowPixels(HWND window, int* width, int* height, int* stride);
}

// The message observer of winhost.h as a C++ callable (empty: none). It is copied
// before each call, so it may replace itself.
using Win16MessageObserver = std::function<void(const Win16MessageEvent&)>;
inline void Win16SetMessageObserver(Win16MessageObserver observer) {
  static Win16MessageObserver current;
  current = std::move(observer);
  if (!current) {
    Win16SetMessageObserverProc(nullptr, nullptr);
    return;
  }
  Win16SetMessageObserverProc(
      [](void* context, const Win16MessageEvent* event) {
        Win16MessageObserver call = *static_cast<Win16MessageObserver*>(context);
        call(*event);
      },
      &current);
}

inline std::string Win16DescribeLiveCounts(const Win16LiveCounts& c) {
  return "global blocks " + std::to_string(c.globalBlocks) + ", locks " +
         std::to_string(c.globalLocks) + ", local blocks " + std::to_string(c.localBlocks) +
         ", files " + std::to_string(c.files) + ", windows " + std::to_string(c.windows) +
         ", GDI objects " + std::to_string(c.gdiObjects) + ", metafiles " +
         std::to_string(c.metafiles) + ", modules " + std::to_string(c.modules);
}

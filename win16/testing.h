// Hooks of the platform for tests and hosts: fault injection, the screen, scripted
// input, live-object counts and the message observer. Not part of the Windows API.
#pragma once

#include <functional>
#include <string>

#include "windows.h"

// ---- Fault injection ------------------------------------------------------------
// Every allocation the platform makes counts: global and local blocks, GDI objects,
// windows, device contexts and the metafile recorder's storage. Locks count apart.
// Win16FailAllocation(n): the n-th allocation from now fails (1: the next one);
// 0 switches it off. Win16FailLock likewise for GlobalLock and LocalLock.
void Win16FailAllocation(long n);
void Win16FailLock(long n);
// How many allocations and locks have been made since the counters were reset.
long Win16AllocationCount();
long Win16LockCount();
void Win16ResetFaults();  // both off, both counters 0

// ---- The screen -----------------------------------------------------------------
// What GetDeviceCaps(BITSPIXEL) and (PLANES) answer for the screen; 24 and 1 at start.
void Win16SetScreenDepth(int bitsPerPixel, int planes);
// The system colours back to the defaults of Windows 3.1 (SetSysColors changes them).
void Win16ResetSysColors();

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
Win16LiveCounts Win16GetLiveCounts();
std::string Win16DescribeLiveCounts(const Win16LiveCounts& counts);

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
void Win16ClearScheduledInput();
// True while scheduled input is still waiting: a modal loop with an empty queue and
// nothing scheduled (and no interactive display) cannot get input and gives up.
bool Win16HasScheduledInput();
// How many polls of the queue there have been.
long Win16PollCount();
// Called at every poll, before the scripted input due then is delivered: input it
// schedules for the next poll (1) arrives at this one. A host uses it to press a
// dialog's button when its time is up. Empty: none.
using Win16PollObserver = std::function<void()>;
void Win16SetPollObserver(Win16PollObserver observer);

// ---- Files ----------------------------------------------------------------------
// How many _lread calls have found their file at its end: a count above 0 and no
// byte left to read. A host tells from it that a file ends before its picture does.
long Win16ReadsAtEndCount();

// ---- Message observer -----------------------------------------------------------
// Called for every message sent or dispatched to a window, before its procedure runs;
// className is valid during the call.
struct Win16MessageEvent {
  HWND window;
  const char* className;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool posted;  // dispatched from the queue rather than sent
};
using Win16MessageObserver = std::function<void(const Win16MessageEvent&)>;
void Win16SetMessageObserver(Win16MessageObserver observer);  // empty: none

// Called for every MessageBox, with its text and caption (caption may be null),
// before the display shows it; the headless display writes it to stderr and answers
// with the box's first button (IDOK for MB_OK and MB_OKCANCEL).
using Win16MessageBoxObserver =
    std::function<void(HWND owner, LPCSTR text, LPCSTR caption, UINT type)>;
void Win16SetMessageBoxObserver(Win16MessageBoxObserver observer);

// The global block whose data starts at this address, or 0: hosts use it to write
// a long parameter that points into a live block as `block:HANDLE`.
HGLOBAL Win16BlockAtAddress(const void* address);

// ---- Windows' pixels ------------------------------------------------------------
// The pixels a window's surface holds (top-down, blue, green, red), from the window's
// client origin: width and height are its client size, cut to its top-level window's
// surface, and rows are `stride` bytes apart. Null when it has none.
const BYTE* Win16GetWindowPixels(HWND window, int* width, int* height, int* stride);

// ---- Metafiles -------------------------------------------------------------------
// A metafile's length in bytes and its bytes, header first, read in place (no copy):
// valid until the metafile is deleted or its bits are taken. 0 and null for a bad
// handle. Hosts write files from these; GetMetaFileBits would copy.
size_t Win16GetMetaFileSize(HMETAFILE metafile);
const BYTE* Win16GetMetaFileData(HMETAFILE metafile);

// ---- Display --------------------------------------------------------------------
// How visible top-level windows are shown. Headless (the default) shows nothing.
// The terminal display draws dialogs on a terminal and turns its keys into input.
// False when the kind asked for is not available (the display stays as it was).
enum class Win16DisplayKind { Headless, Terminal };
bool Win16SetDisplay(Win16DisplayKind kind, int terminalFd = 2);

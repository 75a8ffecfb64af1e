// Hooks of the platform for tests and hosts: fault injection, the screen, scripted
// input, live-object counts and the message observer. Not part of the Windows API.
#pragma once

#include "windows.h"

#include <functional>
#include <string>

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
// Input for dialogs, delivered at the n-th poll of the message queue from now
// (PeekMessage and GetMessage each count as one poll; 1 is the very next poll).
// A click is delivered as the button's click, a key as WM_KEYDOWN (and WM_CHAR for
// printable keys) to the focused window of the active dialog, or as WM_SYSKEYDOWN
// when `alt` is set.
void Win16ScheduleClick(long poll, int controlId);
void Win16ScheduleKey(long poll, UINT virtualKey, bool alt = false);
void Win16ClearScheduledInput();
// True while scheduled input is still waiting: a modal loop with an empty queue and
// nothing scheduled (and no interactive display) cannot get input and gives up.
bool Win16HasScheduledInput();

// ---- Message observer -----------------------------------------------------------
// Called for every message sent or dispatched to a window, before its procedure runs.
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

// Called for every MessageBox, with its text and caption (caption may be null).
using Win16MessageBoxObserver = std::function<void(HWND owner, LPCSTR text, LPCSTR caption, UINT type)>;
void Win16SetMessageBoxObserver(Win16MessageBoxObserver observer);

// The global block whose data starts at this address, or 0: hosts use it to write
// a long parameter that points into a live block as `block:HANDLE`.
HGLOBAL Win16BlockAtAddress(const void* address);

// ---- Windows' pixels ------------------------------------------------------------
// The pixels a window's surface holds (top-down, blue, green, red), in client
// coordinates of that window; null when it has none.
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
enum class Win16DisplayKind { Headless, Terminal };
bool Win16SetDisplay(Win16DisplayKind kind, int terminalFd = 2);

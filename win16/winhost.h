// What a host needs of the platform beyond the Windows API of windows.h: the screen
// it presents to a filter, its answers to the filter's message boxes, how the
// filter's dialogs are shown, what it sees of the messages the filter's windows get
// and how it presses their buttons, a metafile's bytes read in place, and raster
// surfaces to play metafiles onto. Valid C11 and C++20; every function has C linkage.
//
// The platform is single-threaded: call it from one thread at a time, and from the
// thread that loaded the filter while an import runs.
#pragma once

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- The screen -------------------------------------------------------------------
// What GetDeviceCaps(BITSPIXEL) and GetDeviceCaps(PLANES) answer for the screen
// (GetDC(0)): 24 and 1 at start. A filter reads them to decide how many colours
// the screen shows; the PCX filter reduces pictures to 256 colours when the screen
// has 8 bits or fewer (bits times planes).
void Win16SetScreenDepth(int bitsPerPixel, int planes);
// The system colours (GetSysColor) back to the defaults of Windows 3.1. A host that
// presents other colours sets them with SetSysColors; dialogs are painted in them.
void Win16ResetSysColors(void);

// ---- Message boxes --------------------------------------------------------------------
// Called for every MessageBox, with its owner, text, caption (NULL: the default
// caption) and type (MB_OK, MB_YESNO, ...), before the display shows it. It returns
// the button chosen (IDOK, IDCANCEL, IDYES, ...) to answer the box itself; or 0 to
// leave the box to the display, as does an answer that is not one of the box's
// buttons. The headless display writes the caption and text to stderr and answers
// with the box's first button; the terminal display asks on the terminal. The
// strings are valid during the call only.
typedef int (*Win16MessageBoxProc)(void* context, HWND owner, LPCSTR text, LPCSTR caption,
                                   UINT type);
// Sets the procedure and the context it is given (NULL: none, the display answers).
void Win16SetMessageBoxProc(Win16MessageBoxProc proc, void* context);
// The first button of a box of this type (IDOK, IDYES, IDABORT or IDRETRY): what a
// user who only confirms chooses, and what the headless display answers.
int Win16FirstButton(UINT type);

// ---- The display ------------------------------------------------------------------------
// How visible top-level windows (the filter's progress and preferences dialogs) are
// shown. Headless, the default, shows nothing and has no input: a modal dialog that
// waits for input ends at once with -1. The terminal display draws the dialogs on
// the terminal open on `terminalFd` and turns its keys into input (Esc presses
// Cancel); it needs a terminal there.
typedef enum Win16DisplayKind {
  WIN16_DISPLAY_HEADLESS = 0,
  WIN16_DISPLAY_TERMINAL = 1
} Win16DisplayKind;
// FALSE when the kind asked for is unknown or cannot be had (no terminal on the
// descriptor): the display stays as it was. `terminalFd` counts for the terminal only.
BOOL Win16SetDisplay(Win16DisplayKind kind, int terminalFd);

// ---- Messages -------------------------------------------------------------------------
// Called for every message sent or dispatched to a window, before its procedure runs:
// how a host follows the filter's progress bar or traces its dialogs. The event and
// its class name are valid during the call only.
typedef struct Win16MessageEvent {
  HWND window;
  const char* className;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  BOOL posted;  // dispatched from the queue rather than sent
} Win16MessageEvent;
typedef void (*Win16MessageObserverProc)(void* context, const Win16MessageEvent* event);
// Sets the observer and the context it is given (NULL: none).
void Win16SetMessageObserverProc(Win16MessageObserverProc proc, void* context);

// Called at every poll of the message queue (every PeekMessage, and every round of a
// wait in GetMessage or in a modal dialog's loop), before the poll looks at the queue:
// where a host acts on the filter's dialogs as a person would between two looks at
// its input, say pressing Cancel once its time is up. What it posts there is taken
// by that same poll. A modal dialog whose poll finds nothing, with no input to come
// (headless), ends with -1: a host answers a dialog from here. NULL: none.
typedef void (*Win16PollObserverProc)(void* context);
void Win16SetPollObserverProc(Win16PollObserverProc proc, void* context);

// Clicks the item `id` of `dialog` as a person does with the mouse: its
// WM_LBUTTONDOWN and WM_LBUTTONUP at the item's centre are posted behind what the
// queue holds, and the item gets them when the filter next takes its messages; a
// button then sends the dialog its WM_COMMAND, and a disabled one ignores them.
// FALSE when the dialog has no such item or the queue is full.
BOOL Win16ClickDlgItem(HWND dialog, int id);

// ---- Global memory ----------------------------------------------------------------------
// The global block whose data holds `address`, as GlobalHandle finds it, and the
// address's offset from the data's first byte in *offset (when offset is not NULL);
// 0, and an offset of 0, when no live block holds it. A host that writes down a
// message's pointer writes its block, which is the same from run to run where the
// address is not.
HGLOBAL Win16FindBlock(const void* address, DWORD* offset);

// The bytes that the live global blocks may hold together: a GlobalAlloc, or a
// GlobalReAlloc that grows a block, that would take them past it fails as when
// memory runs out (0), and the filter answers that it has not enough memory.
// Blocks already held stay. 0, the default: no budget.
void Win16SetGlobalBudget(size_t bytes);
size_t Win16GetGlobalBudget(void);
// The most bytes the live global blocks have held together since the budget was
// last set.
size_t Win16GetGlobalPeak(void);

// ---- Files ----------------------------------------------------------------------------------
// How many _lread calls have found their file at its end: a count above 0 and no
// byte left to read. A host that notes it before and after an import tells from it
// that the file ends before its picture does.
long Win16ReadsAtEndCount(void);
// Makes OpenFile of exactly `path` for reading open a duplicate of `fd`, rewound,
// instead of the file system's file: how a process that may not open files (a
// sandboxed worker) is given the file a filter opens by its name. The descriptor stays
// the caller's. NULL: none.
void Win16SetGivenFile(const char* path, int fd);

// ---- Modules ------------------------------------------------------------------------------
// Why the last LoadLibrary that failed could not load its module, as the system's
// loader said it (no such file, a library or symbol it needs missing) or "not a
// module of this platform"; "" until one fails. Valid until the next LoadLibrary.
// The platform writes nothing of it anywhere itself.
const char* Win16GetLoadError(void);

// ---- Metafiles --------------------------------------------------------------------------
// A metafile's length in bytes and its bytes, header first, read in place (no copy):
// valid until the metafile is deleted or its bits are taken with GetMetaFileBits,
// which copies them into a new block. 0 and NULL for a bad handle.
size_t Win16GetMetaFileSize(HMETAFILE metafile);
const BYTE* Win16GetMetaFileData(HMETAFILE metafile);

// ---- Raster surfaces ---------------------------------------------------------------------
// A device context drawing on a new 24-bit raster of width x height pixels, white at
// start, for PlayMetaFile and the drawing functions; DeleteDC frees it. 0 when a side
// is not 1 to 65535 or the raster cannot be had.
HDC Win16CreateSurfaceDC(int width, int height);
// The raster of such a context: its pixels top-down, 3 bytes blue, green, red each,
// rows `stride` bytes apart, valid until DeleteDC. NULL (and the sizes untouched) for
// any other context.
BYTE* Win16GetSurfaceBits(HDC dc, int* width, int* height, int* stride);

// ---- Playing metafiles --------------------------------------------------------------------
// PlayMetaFile counts the pixels its records touch on the target's raster (a pixel
// as often as records draw it) and stops, failing, once the count passes `multiple`
// times the raster's area; 0 sets no limit, as at the start.
void Win16SetPlayBudget(unsigned multiple);
unsigned Win16GetPlayBudget(void);
// The pixels the last PlayMetaFile touched, also when it stopped.
unsigned long long Win16GetPlayedPixels(void);
// 1 when the last PlayMetaFile stopped because it passed its budget, else 0.
int Win16PlayPassedBudget(void);

#ifdef __cplusplus
}
#endif

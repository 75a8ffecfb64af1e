// The filter's entry points: the working block, the preferences dialog, the host's
// extensions and the import; the library's load and unload routines.
#include "filter/entry.h"

#include "import/import.h"
#include "statusbar/statusbar.h"

namespace {

// The calls that take a block handle lock it on entry and unlock it before returning, so the
// settings live in the block between calls. GETFILTERINFO puts in the defaults, FILTEREXTENSION
// and GETFILTERPREF change them, and IMPORTGR keeps the block locked while a modal progress dialog
// does the import and ends with its result. LibMain must have set hInstance before a dialog is
// opened.
constexpr int IDC_INVERT_COLORS = 120;
constexpr int IDC_OK_BUTTON = 121;
// Added to the check box state so that OK with a clear box ends the dialog with 0x8000, not with
// the 0 that means Cancel; bit 0 still carries the box.
constexpr int kConfirmed = 0x8000;
constexpr WORD kBlockReady = 2;

FilterBlock* LockBlock(HGLOBAL handle) {
  return static_cast<FilterBlock*>(GlobalLock(handle));
}

bool AcceptedReduction(WORD numerator, WORD denominator) {
  return numerator == 1 &&
         (denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8);
}

LONG SetReduction(HGLOBAL handle, LPARAM value) {
  WORD denominator = LOWORD(value);
  // Tested before the lock, so a refused value leaves the block as it was: 0x00010004 gives 1/4,
  // while 0x00010003 returns 0.
  if (!AcceptedReduction(HIWORD(value), denominator)) return 0;
  FilterBlock* block = LockBlock(handle);
  if (!block) return 0;
  block->reduceDen = denominator;
  GlobalUnlock(handle);
  return static_cast<LONG>(value);
}

LONG SetIOProc(HGLOBAL handle, LPARAM value) {
  FilterBlock* block = LockBlock(handle);
  if (!block) return 0;
  block->useHostIO = 1;
  block->hostIO = reinterpret_cast<HostIOProc>(value);
  GlobalUnlock(handle);
  return 1;
}

void ToggleCheckBox(HWND dialog) {
  // The state is flipped by hand, so the control must not be an auto check box, which would flip a
  // second time.
  CheckDlgButton(dialog, IDC_INVERT_COLORS,
                 IsDlgButtonChecked(dialog, IDC_INVERT_COLORS) ? BST_UNCHECKED : BST_CHECKED);
}

BOOL OnPrefCommand(HWND dialog, WPARAM id) {
  switch (id) {
    case IDC_OK_BUTTON:
      EndDialog(dialog, kConfirmed + (IsDlgButtonChecked(dialog, IDC_INVERT_COLORS) ? 1 : 0));
      return TRUE;
    case IDC_CANCEL_BUTTON:
      EndDialog(dialog, 0);
      return TRUE;
    case IDC_INVERT_COLORS:
      ToggleCheckBox(dialog);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

WORD GETFILTERINFO(WORD, DWORD, HGLOBAL* handleCell, DWORD) {
  bool allocated = false;
  if (*handleCell == 0) {
    *handleCell = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(FilterBlock));
    allocated = true;
  }
  HGLOBAL handle = *handleCell;
  if (!handle) return 0;
  FilterBlock* block = LockBlock(handle);
  if (!block) {
    // A block this call made and cannot hand over is not left to the host.
    if (allocated) {
      GlobalFree(handle);
      *handleCell = 0;
    }
    return 0;
  }
  // A reused handle gets these defaults too; cancelled is not among them: GMEM_ZEROINIT makes it 0
  // in a new block, and a reused one keeps its value.
  block->reduceNum = 1;
  block->reduceDen = 1;
  block->useHostIO = 0;
  block->invertColors = 0;
  GlobalUnlock(handle);
  return kBlockReady;
}

void GETFILTERPREF(WORD, HWND owner, HGLOBAL handle, WORD) {
  if (!handle) return;
  FilterBlock* block = LockBlock(handle);
  if (!block) return;
  int result = DialogBoxParam(hInstance, "GetPrefDialog", owner, GETPREFDLGPROC,
                              static_cast<LPARAM>(static_cast<SHORT>(block->invertColors)));
  // A dialog that could not be created was neither confirmed nor cancelled.
  if (result != -1) {
    // 0x8001 from OK clears cancelled and sets invertColors to 1; 0 from Cancel sets cancelled and
    // keeps the earlier colour choice.
    block->cancelled = result == 0 ? 1 : 0;
    if (result != 0) block->invertColors = result & 1;
  }
  GlobalUnlock(handle);
}

BOOL GETPREFDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      CheckDlgButton(dialog, IDC_INVERT_COLORS, lParam ? BST_CHECKED : BST_UNCHECKED);
      ShowWindow(dialog, SW_SHOWNORMAL);
      return TRUE;
    case WM_COMMAND:
      return OnPrefCommand(dialog, wParam);
  }
  return FALSE;
}

LONG FILTEREXTENSION(HGLOBAL handle, WORD selector, WORD, LPARAM value) {
  switch (selector) {
    case FX_SETREDUCTION:
      return SetReduction(handle, value);
    case FX_SETIOPROC:
      return SetIOProc(handle, value);
  }
  return 0;
}

WORD IMPORTGR(WORD, FileSpec* fileSpec, PictInfo* pict, HGLOBAL handle) {
  if (!handle) return FILTER_MEM_FULL;
  FilterBlock* block = LockBlock(handle);
  pict->hMetaFile = 0;
  if (!block) return FILTER_MEM_FAIL;
  HWND owner = GetActiveWindow();
  block->self = block;
  block->lpFileSpec = fileSpec;
  block->lpPict = pict;
  // Must be tested before the dialog opens: its WM_INITDIALOG sets cancelled to 0, which would
  // lose a Cancel from the preferences.
  if (block->cancelled) {
    GlobalUnlock(handle);
    return FILTER_ABORTED;
  }
  int result = DialogBoxParam(hInstance, "FilterDialog", owner, FILTERDLGPROC,
                              reinterpret_cast<LPARAM>(block));
  GlobalUnlock(handle);
  return static_cast<WORD>(result);
}

int LibMain(HINSTANCE instance, WORD, WORD, LPSTR) {
  hInstance = instance;
  // A nonzero value skips a second registration and tells WEP that there is a class to unregister.
  if (classRegistered == 0) classRegistered = RegisterStatusBarClass(instance);
  return 1;
}

WORD WEP(WORD) {
  if (classRegistered) UnregisterStatusBarClass(hInstance);
  return 1;
}

// The import driver: the progress dialog that runs it, its stages in order, and the
// cleanup by how far an import got.
#include "import/import.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "statusbar/statusbar.h"

namespace {

// Runs an import inside a modal dialog: WM_INITDIALOG posts WM_FILTER_START, whose handler calls
// RunImport and ends the dialog with the result. Each stage reports its progress to the same
// dialog and then pumps messages, which is where a press of Cancel gets in. Once the source is
// open, every way out passes through EndImport exactly once, with a level that says how much there
// is to release.
constexpr DWORD kFirstDibSize = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD);
constexpr WORD kDefaultUnitsPerInch = 72;

// Reports a value and pumps; true when the import is to end.
bool ReportAndPump(FilterBlock& block, WORD value) {
  // The report comes first because its handler sets cancelled. A press dispatched by this pump
  // only disables the button, so it ends the import at the next report.
  ReportProgress(block, value);
  return PumpMessages(block) != 0;
}

WORD EndWith(FilterBlock& block, int level, WORD result) {
  EndImport(block, level);
  return result;
}

// Steps 2 and 3: the source opened, its position and the input buffer reset.
bool OpenImportSource(FilterBlock& block) {
  LONG opened = OpenSource(block);
  if (opened == -1) return false;
  block.lpFileSpec->handle = LOWORD(opened);
  block.lpFileSpec->position = 0;
  // With inLeft at 0 the first byte asked for refills the buffer, so nothing left from an earlier
  // import is decoded.
  block.inPos = IN_BUF_SIZE;
  block.inLeft = 0;
  return true;
}

// Steps 5 to 10: the DIB header block, the header and the colour table.
WORD ReadHeaderAndColors(FilterBlock& block) {
  block.hDib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kFirstDibSize);
  if (!block.hDib) return EndWith(block, 1, FILTER_MEM_FULL);
  block.lpDib = static_cast<BITMAPINFOHEADER*>(GlobalLock(block.hDib));
  if (!block.lpDib) return EndWith(block, 2, FILTER_MEM_FAIL);
  if (WORD result = ReadPCXHeader(block)) return EndWith(block, 2, result);
  if (ReportAndPump(block, 2)) return EndWith(block, 2, FILTER_ABORTED);

  DWORD size = block.lpDib->biSize + 4 * block.lpDib->biClrUsed;
  // The block may move as it grows, to 40 + 4 * 256 = 1064 bytes for 256 colours, so the old
  // pointer is dropped. A null lpDib also keeps EndImport from unlocking again if the resize
  // fails; hDib then still names the old block to free.
  GlobalUnlock(block.hDib);
  block.lpDib = nullptr;
  HGLOBAL resized = GlobalReAlloc(block.hDib, size, 0);
  if (!resized) return EndWith(block, 2, FILTER_MEM_FULL);
  block.hDib = resized;
  block.lpDib = static_cast<BITMAPINFOHEADER*>(GlobalLock(block.hDib));
  if (!block.lpDib) return EndWith(block, 2, FILTER_MEM_FAIL);
  if (WORD result = BuildColorTable(block)) return EndWith(block, 2, result);
  if (ReportAndPump(block, 3)) return EndWith(block, 2, FILTER_ABORTED);
  return FILTER_OK;
}

BOOL OnInitDialog(HWND dialog, FilterBlock& block) {
  block.hDlg = dialog;
  block.cancelled = 0;
  HWND bar = GetDlgItem(dialog, IDC_STATUS_BAR);
  StatusBarSetTicks(bar, 3, FALSE);
  StatusBarSetRange(bar, 0, 100, TRUE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Posted, not sent, so that the import starts only after the dialog's initialisation has
  // returned.
  PostMessage(dialog, WM_FILTER_START, 0, reinterpret_cast<LPARAM>(&block));
  return TRUE;
}

BOOL OnProgress(HWND dialog, FilterBlock& block, WORD value) {
  // WM_COMMAND brings no block pointer, so the disabled button itself records the press until a
  // progress message, which does bring one, arrives here.
  block.cancelled = IsWindowEnabled(GetDlgItem(dialog, IDC_CANCEL_BUTTON)) ? 0 : 1;
  StatusBarSetPos(GetDlgItem(dialog, IDC_STATUS_BAR), static_cast<SHORT>(value), TRUE);
  return TRUE;
}

FilterBlock& BlockAt(LPARAM lParam) {
  return *reinterpret_cast<FilterBlock*>(lParam);
}

}  // namespace

BOOL FILTERDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog, BlockAt(lParam));
    case WM_COMMAND:
      if (wParam != IDC_CANCEL_BUTTON) return FALSE;
      EnableWindow(GetDlgItem(dialog, IDC_CANCEL_BUTTON), FALSE);
      return TRUE;
    case WM_FILTER_PROGRESS:
      return OnProgress(dialog, BlockAt(lParam), wParam);
    case WM_FILTER_START:
      EndDialog(dialog, RunImport(BlockAt(lParam)));
      return TRUE;
  }
  return FALSE;
}

WORD RunImport(FilterBlock& block) {
  if (PumpMessages(block)) return FILTER_ABORTED;
  if (!OpenImportSource(block)) return FILTER_NOT_MY_FILE;
  if (ReportAndPump(block, 1)) return EndWith(block, 1, FILTER_ABORTED);
  // ReadHeaderAndColors has already cleaned up when it fails; another EndImport here would close
  // the source twice.
  if (WORD result = ReadHeaderAndColors(block)) return result;
  if (WORD result = RenderPicture(block)) return EndWith(block, 3, result);
  if (ReportAndPump(block, 99)) return EndWith(block, 3, FILTER_ABORTED);
  WORD dpi = block.header.hDpi;
  block.lpPict->unitsPerInch = dpi ? dpi : kDefaultUnitsPerInch;
  // Level 2, not 3: the metafile must survive, since it now belongs to the host.
  return EndWith(block, 2, FILTER_OK);
}

// Levels add up: 1 closes the source, 2 also frees the DIB and the colour map, 3 also deletes the
// metafile.
void EndImport(FilterBlock& block, int level) {
  if (level >= 1) CloseSource(block);
  if (level >= 3) {
    if (block.lpPict->hMetaFile) DeleteMetaFile(block.lpPict->hMetaFile);
    block.lpPict->hMetaFile = 0;
  }
  if (level >= 2) {
    if (block.lpDib) GlobalUnlock(block.hDib);
    GlobalFree(block.hDib);
    block.hDib = 0;
    block.lpDib = nullptr;
    if (block.lpColorMap) {
      // The block keeps only the map's address, so its handle is looked up from that.
      HGLOBAL map = GlobalHandle(block.lpColorMap);
      GlobalUnlock(map);
      GlobalFree(map);
      block.lpColorMap = nullptr;
    }
  }
}

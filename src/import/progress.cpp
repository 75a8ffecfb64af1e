// Progress reports to the progress dialog, and the message pump that gives a press
// of Cancel its chance to act.
#include "import/import.h"

void ReportProgress(FilterBlock& block, WORD value) {
  SendMessage(block.hDlg, WM_FILTER_PROGRESS, value, reinterpret_cast<LPARAM>(&block));
}

WORD PumpMessages(FilterBlock& block) {
  MSG msg;
  while (!block.cancelled && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (block.hDlg && IsDialogMessage(block.hDlg, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return block.cancelled;
}

// Import control: the progress dialog, the driver and its cleanup, progress
// reports and cancellation.
#pragma once

#include "filter/filterblock.h"

constexpr UINT WM_FILTER_PROGRESS = WM_USER + 30;  // 1054
constexpr UINT WM_FILTER_START = WM_USER + 31;     // 1055
constexpr int IDC_CANCEL_BUTTON = 2;
constexpr int IDC_STATUS_BAR = 420;

void ReportProgress(FilterBlock& block, WORD value);
WORD PumpMessages(FilterBlock& block);

WORD RunImport(FilterBlock& block);
void EndImport(FilterBlock& block, int level);

// Exported under its own name.
extern "C" FILTERDLGPROC_FN FILTERDLGPROC;

// The "Status_Bar" control: a framed bar filled in proportion to a position within
// a range, with optional tick marks.
#pragma once

#include <windows.h>

#include "filter/protocol.h"

constexpr UINT STATUSBAR_SETPOS = WM_USER + 1;    // 1025
constexpr UINT STATUSBAR_SETRANGE = WM_USER + 2;  // 1026
constexpr UINT STATUSBAR_SETTICKS = WM_USER + 3;  // 1027
constexpr UINT STATUSBAR_ADDPOS = WM_USER + 4;    // 1028

struct STATUSBARINFO {
  SHORT rangeMin;
  SHORT rangeMax;
  SHORT pos;
  SHORT ticks;
};

extern const STATUSBARINFO defaultStatusBarInfo;

// Exported under its own name.
extern "C" STATUSBARWNDPROC_FN STATUSBARWNDPROC;

BOOL RegisterStatusBarClass(HINSTANCE instance);
BOOL UnregisterStatusBarClass(HINSTANCE instance);
LRESULT StatusBarSetRange(HWND window, SHORT lower, SHORT upper, BOOL repaint);
LRESULT StatusBarSetPos(HWND window, SHORT position, BOOL repaint);
LRESULT StatusBarSetTicks(HWND window, SHORT ticks, BOOL repaint);
STATUSBARINFO* LockStatusBarInfo(HWND window);
void PaintStatusBar(HWND window, const STATUSBARINFO* info);
void GetBarColors(HDC dc, COLORREF* fill, COLORREF* rest);

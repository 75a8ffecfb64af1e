// The "Status_Bar" control: its class, its messages and its painting.
#include "statusbar/statusbar.h"

// Implements a progress bar as a window class whose state is a STATUSBARINFO in a movable global
// block, with the block's handle kept in the window's extra bytes. WM_CREATE allocates the record
// and WM_DESTROY frees it; in between, the private messages lock it, change it, unlock it and
// invalidate the window. Painting reads the same record and turns position and range into a split
// column between two colours. The class must be registered before a window or dialog uses it, and
// the StatusBarSet functions merely wrap SendMessage.
const STATUSBARINFO defaultStatusBarInfo = {100, 0, 0, 0};

namespace {

constexpr char kClassName[] = "Status_Bar";

HGLOBAL InfoHandle(HWND window) {
  return LOWORD(GetWindowLong(window, 0));
}

void UnlockStatusBarInfo(HWND window) {
  GlobalUnlock(InfoHandle(window));
}

// SetPos and SetRange both end here, so a position outside the range is moved to the nearer end:
// 120 in 0..100 becomes 100.
void ClampPosition(STATUSBARINFO& info) {
  if (info.pos > info.rangeMax) info.pos = info.rangeMax;
  if (info.pos < info.rangeMin) info.pos = info.rangeMin;
}

// After a change: invalidate, and repaint at once when the sender asked for it.
void Refresh(HWND window, BOOL erase, WPARAM repaint) {
  InvalidateRect(window, nullptr, erase);
  // Sent rather than posted, so the window procedure has painted before this returns, even if the
  // sender does not run its message loop.
  if (repaint) SendMessage(window, WM_PAINT, 0, 0);
}

LRESULT OnCreate(HWND window) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(STATUSBARINFO));
  SetWindowLong(window, 0, handle);
  // -1 from WM_CREATE makes the window's creation fail.
  if (!handle) return -1;
  if (auto* info = static_cast<STATUSBARINFO*>(GlobalLock(handle))) {
    *info = defaultStatusBarInfo;
    GlobalUnlock(handle);
  }
  return 0;
}

LRESULT OnDestroy(HWND window) {
  if (HGLOBAL handle = InfoHandle(window)) GlobalFree(handle);
  return 0;
}

LRESULT OnPaint(HWND window) {
  STATUSBARINFO* info = LockStatusBarInfo(window);
  // Painting goes ahead with the defaults when the record cannot be locked, because BeginPaint
  // must still validate the window or WM_PAINT would keep coming.
  PaintStatusBar(window, info ? info : &defaultStatusBarInfo);
  if (info) UnlockStatusBarInfo(window);
  return 0;
}

// The four private messages; each runs on the locked record and returns 0 when
// the record cannot be locked.
LRESULT SetPos(STATUSBARINFO& info, SHORT value, bool* changed) {
  SHORT previous = info.pos;
  info.pos = value;
  ClampPosition(info);
  *changed = true;
  return previous;
}

// A reversed range is refused: the result is 0 and nothing changes. Equal ends are accepted.
// Otherwise the old range comes back with its minimum in the low word and its maximum in the high
// word.
LRESULT SetRange(STATUSBARINFO& info, LPARAM lParam, bool* changed) {
  SHORT lower = static_cast<SHORT>(LOWORD(lParam));
  SHORT upper = static_cast<SHORT>(HIWORD(lParam));
  if (upper < lower) return 0;
  LONG previous = MAKELONG(info.rangeMin, info.rangeMax);
  info.rangeMin = lower;
  info.rangeMax = upper;
  ClampPosition(info);
  *changed = true;
  return previous;
}

LRESULT SetTicks(STATUSBARINFO& info, SHORT ticks, bool* changed) {
  if (ticks < 0) return 0;
  SHORT previous = info.ticks;
  info.ticks = ticks;
  *changed = true;
  return previous;
}

// wParam is the repaint flag. The record is unlocked before Refresh, whose WM_PAINT takes a lock
// of its own in OnPaint.
LRESULT OnPrivateMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  STATUSBARINFO* info = LockStatusBarInfo(window);
  if (!info) return 0;
  SHORT value = static_cast<SHORT>(LOWORD(lParam));
  bool changed = false;
  LRESULT result = 0;
  switch (message) {
    case STATUSBAR_SETPOS:
      result = SetPos(*info, value, &changed);
      break;
    case STATUSBAR_SETRANGE:
      result = SetRange(*info, lParam, &changed);
      break;
    case STATUSBAR_SETTICKS:
      result = SetTicks(*info, value, &changed);
      break;
    case STATUSBAR_ADDPOS:
      // With a range of 0..100 and position 90, adding 20 stores 100 and returns 90.
      result = SetPos(*info, static_cast<SHORT>(info->pos + value), &changed);
      break;
  }
  UnlockStatusBarInfo(window);
  // Only a change of ticks erases the background: the marks lie outside the frame, where the fills
  // would not cover the old ones.
  if (changed) Refresh(window, message == STATUSBAR_SETTICKS, wParam);
  return result;
}

void FillWith(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  // Shrinking a very narrow frame, or starting one column after the split, can put right before
  // left; such a rectangle is skipped.
  if (rect.right >= rect.left) FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Spaces the marks evenly and leaves out both ends: 3 ticks on a width of 200 give x = 50, 100 and
// 150. Each mark has a piece above the frame and one below it.
void DrawTicks(HDC dc, const RECT& client, const RECT& frame, SHORT ticks) {
  SHORT width = static_cast<SHORT>(client.right - client.left);
  SHORT parts = static_cast<SHORT>(ticks + 1);
  for (SHORT i = 1; i <= ticks && i > 0; ++i) {
    SHORT x = static_cast<SHORT>(static_cast<SHORT>(i * width) / parts);
    MoveToEx(dc, x, client.top, nullptr);
    LineTo(dc, x, frame.top);
    MoveToEx(dc, x, frame.bottom, nullptr);
    LineTo(dc, x, client.bottom);
  }
}

// Where the fill ends. A range whose two ends are equal shows an empty fill.
SHORT SplitColumn(const RECT& bar, const STATUSBARINFO& info) {
  SHORT span = static_cast<SHORT>(info.rangeMax - info.rangeMin);
  if (span == 0) return bar.left;
  SHORT offset = static_cast<SHORT>(info.pos - info.rangeMin);
  SHORT width = static_cast<SHORT>(bar.right - bar.left);
  // The product is formed as a LONG, since it can exceed 16 bits. For a bar from 2 to 198, range
  // 0..200 and position 50: 2 + 50 * 196 / 200 = 51.
  return static_cast<SHORT>(bar.left + static_cast<LONG>(offset) * width / span);
}

}  // namespace

LRESULT STATUSBARWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(window);
    case WM_DESTROY:
      return OnDestroy(window);
    case WM_PAINT:
      return OnPaint(window);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STATUSBAR_SETPOS:
    case STATUSBAR_SETRANGE:
    case STATUSBAR_SETTICKS:
    case STATUSBAR_ADDPOS:
      return OnPrivateMessage(window, message, wParam, lParam);
  }
  return DefWindowProc(window, message, wParam, lParam);
}

BOOL RegisterStatusBarClass(HINSTANCE instance) {
  WNDCLASS wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = STATUSBARWNDPROC;
  wc.cbClsExtra = 0;
  // Room for the LONG at offset 0 in which OnCreate stores the record's handle.
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.hIcon = 0;
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.hbrBackground = GetStockObject(WHITE_BRUSH);
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kClassName;
  return RegisterClass(&wc);
}

BOOL UnregisterStatusBarClass(HINSTANCE instance) {
  return UnregisterClass(kClassName, instance);
}

LRESULT StatusBarSetRange(HWND window, SHORT lower, SHORT upper, BOOL repaint) {
  return SendMessage(window, STATUSBAR_SETRANGE, repaint, MAKELPARAM(lower, upper));
}

LRESULT StatusBarSetPos(HWND window, SHORT position, BOOL repaint) {
  return SendMessage(window, STATUSBAR_SETPOS, repaint, MAKELPARAM(position, 0));
}

LRESULT StatusBarSetTicks(HWND window, SHORT ticks, BOOL repaint) {
  return SendMessage(window, STATUSBAR_SETTICKS, repaint, MAKELPARAM(ticks, 0));
}

// Returns null when there is no handle or the lock fails. Each successful call needs a matching
// GlobalUnlock on the handle.
STATUSBARINFO* LockStatusBarInfo(HWND window) {
  HGLOBAL handle = InfoHandle(window);
  if (!handle) return nullptr;
  return static_cast<STATUSBARINFO*>(GlobalLock(handle));
}

void PaintStatusBar(HWND window, const STATUSBARINFO* info) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  // Gives the parent the chance to adjust the device context, as for a static control; the brush
  // it returns is not used.
  SendMessage(GetParent(window), WM_CTLCOLOR, dc, MAKELPARAM(window, CTLCOLOR_STATIC));

  RECT client;
  GetClientRect(window, &client);
  SHORT height = static_cast<SHORT>(client.bottom - client.top);
  // The frame is set in by a tenth of the height, at least 1, to leave room for the ticks: a
  // height of 30 gives a frame from 3 to 27. At a height of 2 or less the frame stays as large as
  // the client area.
  SHORT inset = static_cast<SHORT>(height / 10);
  if (inset < 1) inset = 1;
  RECT frame = client;
  if (height > 2 * inset) {
    frame.top = static_cast<SHORT>(client.top + inset);
    frame.bottom = static_cast<SHORT>(client.bottom - inset);
  }
  HBRUSH frameBrush = CreateSolidBrush(GetSysColor(COLOR_WINDOWTEXT));
  FrameRect(dc, &frame, frameBrush);
  DeleteObject(frameBrush);
  DrawTicks(dc, client, frame, info->ticks);

  RECT bar = frame;
  InflateRect(&bar, -1, -1);
  RECT rest = bar;
  SHORT split = SplitColumn(bar, *info);
  bar.right = split;
  // FillRect leaves out the right edge, so the column at `split` belongs to neither fill.
  rest.left = static_cast<SHORT>(split + 1);
  COLORREF fill, restColor;
  GetBarColors(dc, &fill, &restColor);
  FillWith(dc, bar, fill);
  FillWith(dc, rest, restColor);
  EndPaint(window, &paint);
}

void GetBarColors(HDC dc, COLORREF* fill, COLORREF* rest) {
  *fill = GetSysColor(COLOR_ACTIVECAPTION);
  *rest = GetSysColor(COLOR_WINDOW);
  // If the system uses one colour for both, the fill becomes the device's nearest match to the
  // inverse; the mask clears the high byte, which is no part of an RGB value. On a device with few
  // colours that match can be the same colour again, hence the black and white below.
  if (*fill == *rest) *fill = GetNearestColor(dc, ~*rest & 0x00FFFFFF);
  if (*fill == *rest) {
    *fill = RGB(0, 0, 0);
    *rest = RGB(255, 255, 255);
  }
}

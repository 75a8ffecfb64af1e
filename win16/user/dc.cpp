// Device contexts of windows: BeginPaint and EndPaint through the update region,
// GetDC and ReleaseDC on a window's client area or the screen, and the default
// erasing and control colours of DefWindowProc.
#include "display/display.h"
#include "user/user.h"

namespace win16::user {

// The class brush, or a system colour given as its index plus one, as Windows allows.
LRESULT EraseBackground(HWND window, HDC dc) {
  Window* w = FindWindow(window);
  if (!w || !dc || !w->windowClass->background) return 0;
  HBRUSH brush = w->windowClass->background;
  RECT client;
  GetClientRect(window, &client);
  if (brush > COLOR_BTNHIGHLIGHT + 1) return FillRect(dc, &client, brush) != 0;
  HBRUSH solid = CreateSolidBrush(GetSysColor(brush - 1));
  if (!solid) return 0;
  FillRect(dc, &client, solid);
  DeleteObject(solid);
  return 1;
}

LRESULT DefaultControlColors(HDC dc) {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return 0;
}

}  // namespace win16::user

using namespace win16::user;

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!paint) return 0;
  *paint = PAINTSTRUCT{};
  win16::SurfaceView view;
  bool erase;
  if (!TakeUpdateRegion(window, &view, &paint->rcPaint, &erase)) return 0;
  FinishPaint(*view.surface, view.clip);
  paint->hdc = win16::CreateSurfaceViewDC(view);
  if (paint->hdc) WindowDCOpened(paint->hdc);
  if (paint->hdc && erase)
    paint->fErase = SendMessage(window, WM_ERASEBKGND, paint->hdc, 0) ? FALSE : TRUE;
  return paint->hdc;
}

void EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc || !DeleteDC(paint->hdc)) return;
  WindowDCClosed(paint->hdc);
  if (IsWindow(window)) win16::display::Current().WindowPainted(TopLevelOf(window));
}

HDC GetDC(HWND window) {
  if (!window) return win16::CreateScreenDC();
  win16::SurfaceView view;
  if (!win16::GetWindowSurfaceView(window, &view)) return 0;
  FinishPaint(*view.surface, view.clip);
  HDC dc = win16::CreateSurfaceViewDC(view);
  if (dc) WindowDCOpened(dc);
  return dc;
}

int ReleaseDC(HWND window, HDC dc) {
  if (!DeleteDC(dc)) return 0;
  WindowDCClosed(dc);
  if (window && IsWindow(window)) win16::display::Current().WindowPainted(TopLevelOf(window));
  return 1;
}

// What the parts of USER share: the window records, the painting state, the system
// classes, dialog state and the icon table. Not installed.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal.h"

namespace win16::user {

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int windowExtra = 0;
  HINSTANCE instance = 0;
  HICON icon = 0;
  HCURSOR cursor = 0;
  HBRUSH background = 0;
  std::string menu;
  std::vector<BYTE> classExtra;
  bool system = false;  // BUTTON, STATIC and the dialog class: always there
  long windows = 0;     // live windows of the class
};

// Windows have no non-client area here: a window's rectangle is its client area, and
// a frame is the display's to draw.
struct Window {
  HWND handle = 0;
  WindowClass* windowClass = nullptr;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = 0;  // WS_CHILD windows
  HWND owner = 0;   // top-level windows
  WORD id = 0;
  HINSTANCE instance = 0;
  RECT rect{};  // in the parent's client coordinates, or on the screen
  std::string text;
  std::vector<BYTE> extra;
  std::vector<HWND> children;        // creation order: z-order from the top, template order
  std::unique_ptr<Surface> surface;  // top-level windows only

  bool needsPaint = false;
  bool needsErase = false;
  RECT update{};  // client coordinates, valid while needsPaint
  bool destroying = false;
};

Window* FindWindow(HWND window);
HWND TopLevelOf(HWND window);
bool IsChildOf(HWND ancestor, HWND window);  // a descendant, not the window itself
std::vector<HWND> TopLevelWindows();         // in creation order

inline int Width(const RECT& r) {
  return r.right - r.left;
}
inline int Height(const RECT& r) {
  return r.bottom - r.top;
}
inline bool Empty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
RECT Intersect(const RECT& a, const RECT& b);  // {0,0,0,0} when they do not meet
RECT Union(const RECT& a, const RECT& b);      // an empty side counts as nothing
RECT Offset(const RECT& r, int dx, int dy);
RECT Inset(const RECT& r, int d);

// Painting state (window.cpp).
void Invalidate(HWND window, const RECT* rect, bool erase);
// The first visible window needing paint that matches the filter (0: any), parents
// before children.
HWND FindWindowToPaint(HWND filter);
// Takes the update region: the view clipped to it, for painting. False when the
// window has no surface.
bool TakeUpdateRegion(HWND window, SurfaceView* view, RECT* paintRect, bool* erase);
void ValidateAll(HWND window);

// DefWindowProc's erasing with the class brush, and its colours for WM_CTLCOLOR
// (dc.cpp).
LRESULT EraseBackground(HWND window, HDC dc);
LRESULT DefaultControlColors(HDC dc);

// Raster painting of USER's own parts on a view (paint.cpp), in client coordinates.
// PaintSelf paints a window of USER's own through its update region and tells the
// display.
using SelfPainter = void (*)(HWND window, const SurfaceView& view, const RECT& client);
void PaintSelf(HWND window, SelfPainter paint);
void FillView(const SurfaceView& view, const RECT& r, COLORREF color);
void FrameView(const SurfaceView& view, const RECT& r, COLORREF color, int thickness);
// Text in the platform's fixed 6 by 13 cell, '&' marking a mnemonic underlined; on
// one line, clipped to `r`.
constexpr UINT kAlignCentre = 1;
constexpr UINT kAlignVCentre = 2;
void DrawTextView(const SurfaceView& view, const RECT& r, const std::string& text, COLORREF color,
                  UINT align);
int TextWidth(const std::string& text);
void DrawIconView(const SurfaceView& view, int x, int y, HICON icon);
// PaintSelf keeps what it paints on the surface (pending) until those pixels are read
// or drawn on: FinishPaint does the part that falls in `region` (surface coordinates),
// before a device context on the region is given out or the surface is read.
void FinishPaint(Surface& surface, const RECT& region);
void FinishAllPaint(Surface& surface);
// Window device contexts given out (BeginPaint, GetDC) and given back: while one is
// out, PaintSelf paints at once.
void WindowDCOpened(HDC dc);
void WindowDCClosed(HDC dc);

// The queue (queue.cpp).
void PurgeMessages(HWND window);
// True while input may still come for a loop that found the queue empty.
bool InputCanCome();
bool PostClick(HWND control);
void PostKey(UINT virtualKey, bool alt);

// Classes (window.cpp, controls.cpp, dialog.cpp).
void RegisterSystemClass(const char* name, WNDPROC proc, int windowExtra, HBRUSH background);
void EnsureSystemClasses();
LRESULT CALLBACK ButtonWindowProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticWindowProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogWindowProc(HWND, UINT, WPARAM, LPARAM);
constexpr const char* kDialogClass = "#32770";
constexpr int kDialogExtra = 30;  // DLGWINDOWEXTRA of Win16; DWL_MSGRESULT at 0

// Dialog state (dialog.cpp): the dialog manager's part of a window's destruction.
void ForgetDialog(HWND dialog);
bool IsDialog(HWND window);
// Clicks a button as the mouse would, through its button-down and button-up.
void ClickButton(HWND button);

// Icons and cursors (icon.cpp): no allocation, shared per resource, released with
// their module.
struct Icon {
  std::span<const BYTE>
      image;  // the RT_ICON resource: a DIB with its AND mask; empty for stock ones
  int width = 32;
  int height = 32;
};
const Icon* FindIcon(HICON icon);
void ReleaseModuleIcons(HINSTANCE instance);

// Window surfaces and their sizes.
constexpr int kMaxSurfaceSide = 4096;

}  // namespace win16::user

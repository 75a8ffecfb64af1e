// Stand-ins for the functions of USER and GDI that other parts call, while those
// parts are being built: weak, so the real definitions replace them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

#define WEAK __attribute__((weak))

namespace win16 {
WEAK bool GetWindowSurfaceView(HWND, SurfaceView*) { return false; }
WEAK HDC CreateSurfaceViewDC(const SurfaceView&) { return 0; }
WEAK const MODULERESOURCE* FindModuleResource(HINSTANCE, LPCSTR, LPCSTR) { return nullptr; }
}  // namespace win16

WEAK int MessageBox(HWND, LPCSTR text, LPCSTR, UINT) {
  std::fprintf(stderr, "%s\n", text ? text : "");
  return IDOK;
}

WEAK int wsprintf(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, 1024, format, args);
  va_end(args);
  return n;
}

WEAK void FatalAppExit(UINT, LPCSTR message) {
  std::fprintf(stderr, "%s\n", message ? message : "");
  std::abort();
}

WEAK HDC GetDC(HWND window) { return window ? 0 : win16::CreateScreenDC(); }
WEAK int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

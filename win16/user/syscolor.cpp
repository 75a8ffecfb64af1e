// System colours: GetSysColor and SetSysColors, starting from the default colours of
// Windows 3.1.
#include <array>

#include "user/user.h"
#include "winhost.h"

namespace {

constexpr int kColorCount = COLOR_BTNHIGHLIGHT + 1;

constexpr std::array<COLORREF, kColorCount> kDefaultColors = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(192, 192, 192),  // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(255, 255, 255),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
};

std::array<COLORREF, kColorCount> g_colors = kDefaultColors;

}  // namespace

COLORREF GetSysColor(int index) {
  return index >= 0 && index < kColorCount ? g_colors[index] : 0;
}

// Every window is repainted in the new colours.
void SetSysColors(int count, const int* indices, const COLORREF* colors) {
  if (!indices || !colors) return;
  for (int i = 0; i < count; ++i)
    if (indices[i] >= 0 && indices[i] < kColorCount) g_colors[indices[i]] = colors[i] & 0xFFFFFF;
  InvalidateRect(0, nullptr, TRUE);
}

void Win16ResetSysColors() {
  g_colors = kDefaultColors;
  InvalidateRect(0, nullptr, TRUE);
}

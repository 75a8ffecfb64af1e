// Rectangle helpers, in the 16-bit coordinates of RECT (sums wrap as Win16's do).
#include <algorithm>

#include "windows.h"

namespace {
// Rectangles are half-open: left and top belong to them, right and bottom do not. InflateRect and
// OffsetRect compute in int and store through SetRect, which narrows with S, so 40000 becomes
// -25536.
SHORT S(int value) {
  return static_cast<SHORT>(value);
}
}  // namespace

void SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (rect) *rect = RECT{S(left), S(top), S(right), S(bottom)};
}

void SetRectEmpty(RECT* rect) {
  SetRect(rect, 0, 0, 0, 0);
}

// A negative amount shrinks: 0..10 by -6 becomes 6..4, which IsRectEmpty reports as empty.
void InflateRect(RECT* rect, int dx, int dy) {
  if (rect) SetRect(rect, rect->left - dx, rect->top - dy, rect->right + dx, rect->bottom + dy);
}

void OffsetRect(RECT* rect, int dx, int dy) {
  if (rect) SetRect(rect, rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy);
}

BOOL IsRectEmpty(const RECT* rect) {
  return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // Built in a local, so dst may be a or b.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dst);
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

BOOL PtInRect(const RECT* rect, POINT point) {
  return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
         point.y < rect->bottom;
}

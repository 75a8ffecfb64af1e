// Window classes and windows: creation and destruction, the window tree, extra bytes,
// state (enabled, visible, focus, activation), text, rectangles, and the update
// regions that painting works from.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "testing.h"
#include "user/user.h"

namespace win16::user {
namespace {

constexpr int kMaxExtraBytes = 1024;
// An atom is this base plus the class's index in Classes(), so the first class registered gets
// 0x4000 and the fourth 0x4003.
constexpr WORD kFirstAtom = 0x4000;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr WPARAM kInactive = 0;  // WM_ACTIVATE's WA_INACTIVE
constexpr WPARAM kActive = 1;    // and WA_ACTIVE

// Each slot owns its class, so a WindowClass pointer held by a window stays good while the vector
// grows. A slot is emptied but not erased, because its index is the class's atom; loops over the
// vector must therefore expect null slots.
std::vector<std::unique_ptr<WindowClass>>& Classes() {
  static std::vector<std::unique_ptr<WindowClass>> classes;
  return classes;
}

HandleTable<Window>& Windows() {
  static HandleTable<Window> table(HandleKind::Window);
  return table;
}

std::vector<HWND>& TopLevel() {
  static std::vector<HWND> windows;
  return windows;
}

HWND g_focus = 0;
HWND g_active = 0;

bool NameIs(const std::string& name, LPCSTR other) {
  return strcasecmp(name.c_str(), other) == 0;
}

WindowClass* ClassByAtom(LPCSTR name) {
  // An atom below kFirstAtom gives a negative difference that turns into a huge size_t, so the one
  // bound check rejects it too: 0x3FFF gives -1, far beyond any class count.
  size_t index = static_cast<WORD>(reinterpret_cast<uintptr_t>(name)) - kFirstAtom;
  auto& classes = Classes();
  return index < classes.size() ? classes[index].get() : nullptr;
}

// A class of the instance first, as Win16 looks up an application's local classes,
// then global classes, then the system's.
WindowClass* FindClass(LPCSTR name, HINSTANCE instance) {
  EnsureSystemClasses();
  if (!name) return nullptr;
  // An atom names one slot directly, so the instance plays no part in this lookup.
  if (IS_INTRESOURCE(name)) return ClassByAtom(name);
  WindowClass* global = nullptr;
  WindowClass* system = nullptr;
  for (auto& c : Classes()) {
    if (!c || !NameIs(c->name, name)) continue;
    // Only a class of the caller's instance ends the search at once. A global or system match is
    // just remembered, since a local class of the same name may still follow in the table.
    if (!c->system && c->instance == instance) return c.get();
    if (c->system)
      system = c.get();
    else if ((c->style & CS_GLOBALCLASS) && !global)
      global = c.get();
  }
  return global ? global : system;
}

// Registering and unregistering look here rather than in FindClass, so a system class or another
// instance's class of the same name neither blocks a registration nor gets removed.
WindowClass* FindOwnClass(LPCSTR name, HINSTANCE instance) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    WindowClass* c = ClassByAtom(name);
    return c && !c->system && c->instance == instance ? c : nullptr;
  }
  for (auto& c : Classes())
    if (c && !c->system && c->instance == instance && NameIs(c->name, name)) return c.get();
  return nullptr;
}

WORD AddClass(std::unique_ptr<WindowClass> c) {
  auto& classes = Classes();
  classes.push_back(std::move(c));
  return static_cast<WORD>(kFirstAtom + classes.size() - 1);
}

// The list that holds the window: its parent's children, or the top-level list. The reference is
// to the live list, so a caller that sends messages while walking it must take a copy first.
std::vector<HWND>& SiblingsOf(const Window& w) {
  if (w.style & WS_CHILD) {
    if (Window* parent = FindWindow(w.parent)) return parent->children;
  }
  return TopLevel();
}

void Unlink(Window& w) {
  auto& siblings = SiblingsOf(w);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), w.handle), siblings.end());
}

// Three bytes a pixel with no padding between rows, starting out white: 640 by 480 gives a stride
// of 1920 and 921600 bytes. Sides beyond kMaxSurfaceSide are cut, so the surface can be smaller
// than the window's rectangle.
std::unique_ptr<Surface> MakeSurface(int width, int height) {
  auto surface = std::make_unique<Surface>();
  surface->width = std::clamp(width, 0, kMaxSurfaceSide);
  surface->height = std::clamp(height, 0, kMaxSurfaceSide);
  surface->stride = surface->width * 3;
  surface->pixels.assign(static_cast<size_t>(surface->stride) * surface->height, 0xFF);
  return surface;
}

void ResolveDefaultSize(int* x, int* y, int* width, int* height) {
  if (*x == CW_USEDEFAULT) *x = 0;
  if (*y == CW_USEDEFAULT) *y = 0;
  if (*width == CW_USEDEFAULT) *width = kDefaultWidth;
  if (*height == CW_USEDEFAULT) *height = kDefaultHeight;
  *width = std::max(*width, 0);
  *height = std::max(*height, 0);
}

// The record of a new window, linked into the tree; 0 when it cannot be made.
HWND MakeWindow(WindowClass* windowClass, LPCSTR name, DWORD style, const RECT& rect, HWND parent,
                HMENU menuOrId, HINSTANCE instance) {
  // Asked before anything is linked or counted, so a refusal leaves nothing to undo.
  if (AllocationFails()) return 0;
  auto w = std::make_unique<Window>();
  w->windowClass = windowClass;
  w->proc = windowClass->proc;
  w->style = style;
  w->instance = instance;
  w->rect = rect;
  w->text = name ? name : "";
  w->extra.assign(static_cast<size_t>(windowClass->windowExtra), 0);
  if (style & WS_CHILD) {
    w->parent = parent;
    w->id = menuOrId;
  } else {
    // A child given as owner is replaced by its top-level window. Only this branch makes a
    // surface; a child draws on the one of the top-level window above it.
    w->owner = FindWindow(parent) ? TopLevelOf(parent) : 0;
    w->surface = MakeSurface(Width(rect), Height(rect));
  }
  // The handle exists only once the table has taken the record, so the record is reached through
  // this pointer to store it.
  Window* record = w.get();
  HWND handle = Windows().Add(std::move(w));
  if (!handle) return 0;
  record->handle = handle;
  SiblingsOf(*record).push_back(handle);
  ++windowClass->windows;
  ++Live().windows;
  return handle;
}

// The order matters: Unlink needs the record to find its sibling list, and the owner and the class
// count are read before Remove gives the record up. The owner is activated last, because that
// sends messages and their handlers must find this window already gone.
void Release(HWND handle) {
  Window* w = FindWindow(handle);
  if (!w) return;
  Unlink(*w);
  PurgeMessages(handle);
  ForgetDialog(handle);
  if (g_focus == handle) g_focus = 0;
  HWND owner = w->owner;
  --w->windowClass->windows;
  Windows().Remove(handle);
  --Live().windows;
  if (g_active == handle) {
    // Cleared first, so SetActiveWindow sees no previous window and sends no deactivation to the
    // one just removed.
    g_active = 0;
    if (IsWindowVisible(owner)) SetActiveWindow(owner);
  }
}

// WM_DESTROY goes to a window before its children, WM_NCDESTROY after them.
void DestroyTree(HWND handle) {
  Window* w = FindWindow(handle);
  // The flag stops a second pass when a handler of WM_DESTROY or WM_NCDESTROY calls DestroyWindow
  // on the same window.
  if (!w || w->destroying) return;
  w->destroying = true;
  if (!(w->style & WS_CHILD)) display::Current().WindowDestroyed(handle);
  SendMessage(handle, WM_DESTROY, 0, 0);
  if ((w = FindWindow(handle)) == nullptr) return;
  // A copy, because each child's Release takes it out of the parent's own list during the loop.
  std::vector<HWND> children = w->children;
  for (HWND child : children) DestroyTree(child);
  SendMessage(handle, WM_NCDESTROY, 0, 0);
  Release(handle);
}

// Works on a copy of the top-level list and looks each handle up again, since destroying one owned
// window can run handlers that destroy others still to come in the copy.
void DestroyOwnedWindows(HWND owner) {
  for (HWND t : TopLevelWindows()) {
    Window* w = FindWindow(t);
    if (w && w->owner == owner) DestroyWindow(t);
  }
}

// Creation is refused by a zero answer to WM_NCCREATE or by -1 from WM_CREATE; a window destroyed
// during the first message counts as refused too. The structure lives on CreateWindow's stack, so
// a handler may use it only during the message.
bool SendCreate(HWND handle, const CREATESTRUCT& cs) {
  LPARAM param = reinterpret_cast<LPARAM>(&cs);
  if (!SendMessage(handle, WM_NCCREATE, 0, param)) return false;
  return FindWindow(handle) && SendMessage(handle, WM_CREATE, 0, param) != -1;
}

void ShowNewWindow(HWND handle) {
  Window* w = FindWindow(handle);
  if (!w || !(w->style & WS_VISIBLE)) return;
  if (w->style & WS_CHILD) {
    Invalidate(handle, nullptr, true);
    return;
  }
  // ShowWindow does its full work only on a change of state. With the bit left set it would skip
  // WM_SHOWWINDOW, the invalidation and the notice to the display, and just activate the window.
  w->style &= ~WS_VISIBLE;
  ShowWindow(handle, SW_SHOWNORMAL);
}

// Extra bytes are kept low byte first whatever the host's order: the bytes 34 12 read with size 2
// give 0x1234. A read that would run past either end answers 0.
LONG ReadExtra(const Window& w, int offset, int size) {
  if (offset < 0 || static_cast<size_t>(offset) + size > w.extra.size()) return 0;
  DWORD value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | w.extra[offset + i];
  return static_cast<LONG>(value);
}

// Does no bounds check of its own; callers ask FitsExtra first.
void WriteExtra(Window& w, int offset, int size, DWORD value) {
  for (int i = 0; i < size; ++i) w.extra[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

// The whole value must fit, not just its first byte: with 30 extra bytes, the last offset for a
// LONG is 26.
bool FitsExtra(const Window& w, int offset, int size) {
  return offset >= 0 && static_cast<size_t>(offset) + size <= w.extra.size();
}

// A hidden window ends the search of its whole branch, even when it or its children are marked for
// painting.
HWND FindPaintIn(HWND handle) {
  Window* w = FindWindow(handle);
  if (!w || !(w->style & WS_VISIBLE)) return 0;
  if (w->needsPaint) return handle;
  for (HWND child : w->children)
    if (HWND found = FindPaintIn(child)) return found;
  return 0;
}

}  // namespace

RECT Intersect(const RECT& a, const RECT& b) {
  // Right and bottom are exclusive, so rectangles that only touch do not meet: sides 0 to 10 and
  // 10 to 20 give a width of 0 and the result becomes all zeros.
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return Empty(r) ? RECT{} : r;
}

RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  // This is the bounding box, which can cover ground in neither: {0,0,10,10} and {20,20,30,30}
  // give {0,0,30,30}. Separate invalid spots in a window are thus repainted with everything
  // between them.
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT Offset(const RECT& r, int dx, int dy) {
  return RECT{static_cast<SHORT>(r.left + dx), static_cast<SHORT>(r.top + dy),
              static_cast<SHORT>(r.right + dx), static_cast<SHORT>(r.bottom + dy)};
}

// Too large an inset crosses the sides over, which Empty recognises: a width of 10 inset by 6 runs
// from 6 to 4.
RECT Inset(const RECT& r, int d) {
  return RECT{static_cast<SHORT>(r.left + d), static_cast<SHORT>(r.top + d),
              static_cast<SHORT>(r.right - d), static_cast<SHORT>(r.bottom - d)};
}

Window* FindWindow(HWND window) {
  return Windows().Get(window);
}

HWND TopLevelOf(HWND window) {
  Window* w = FindWindow(window);
  while (w && (w->style & WS_CHILD)) {
    Window* parent = FindWindow(w->parent);
    if (!parent) break;
    w = parent;
  }
  return w ? w->handle : 0;
}

// Follows parent links only, so a popup does not count as a child of its owner.
bool IsChildOf(HWND ancestor, HWND window) {
  Window* w = FindWindow(window);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == ancestor) return true;
    w = FindWindow(w->parent);
  }
  return false;
}

// Returned by value, so callers can create or destroy windows while they go through it.
std::vector<HWND> TopLevelWindows() {
  return TopLevel();
}

void RegisterSystemClass(const char* name, WNDPROC proc, int windowExtra, HBRUSH background) {
  auto c = std::make_unique<WindowClass>();
  c->name = name;
  c->style = CS_GLOBALCLASS;
  c->background = background;
  c->proc = proc;
  c->windowExtra = windowExtra;
  c->cursor = LoadCursor(0, IDC_ARROW);
  c->system = true;
  AddClass(std::move(c));
}

void Invalidate(HWND window, const RECT* rect, bool erase) {
  Window* w = FindWindow(window);
  if (!w) return;
  RECT client{0, 0, static_cast<SHORT>(Width(w->rect)), static_cast<SHORT>(Height(w->rect))};
  RECT r = rect ? Intersect(*rect, client) : client;
  if (Empty(r)) return;
  // The old update rectangle means something only while needsPaint is set; otherwise the new one
  // replaces it. The erase request below is sticky: a later call without erase does not cancel it.
  w->update = w->needsPaint ? Union(w->update, r) : r;
  w->needsPaint = true;
  w->needsErase = w->needsErase || erase;
  for (HWND child : w->children) {
    Window* c = FindWindow(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    // Moves the area into the child's coordinates, and the recursive call clips it. With the child
    // at {30,20,80,60}, the area {10,10,50,50} becomes {-20,-10,20,30} and then {0,0,20,30}.
    // Hidden children are skipped, as ShowWindow invalidates them whole when they appear.
    RECT inChild = Offset(r, -c->rect.left, -c->rect.top);
    Invalidate(child, &inChild, erase);
  }
}

HWND FindWindowToPaint(HWND filter) {
  if (filter) {
    Window* w = FindWindow(filter);
    // With a filter only that very window is considered, not its children.
    return w && w->needsPaint && IsWindowVisible(filter) ? filter : 0;
  }
  for (HWND t : TopLevel())
    if (HWND found = FindPaintIn(t)) return found;
  return 0;
}

bool TakeUpdateRegion(HWND window, SurfaceView* view, RECT* paintRect, bool* erase) {
  Window* w = FindWindow(window);
  if (!w || !GetWindowSurfaceView(window, view)) return false;
  *paintRect = w->needsPaint ? w->update : RECT{};
  *erase = w->needsPaint && w->needsErase;
  // The update area is in client coordinates and the clip in surface coordinates, hence the
  // offset. With nothing to paint the clip ends up empty. ValidateAll comes after the values are
  // copied out, since it wipes them.
  view->clip = Intersect(view->clip, Offset(*paintRect, view->originX, view->originY));
  ValidateAll(window);
  return true;
}

void ValidateAll(HWND window) {
  if (Window* w = FindWindow(window)) {
    w->needsPaint = false;
    w->needsErase = false;
    w->update = RECT{};
  }
}

}  // namespace win16::user

namespace win16 {

// Collects the windows from this one up to its top-level window, then walks back down adding up
// positions and cutting the clip to each client area. A child at (10,20) in a panel at (5,5) gets
// the origin (15,25), and cannot draw outside the panel.
bool GetWindowSurfaceView(HWND window, SurfaceView* view) {
  std::vector<user::Window*> chain;
  for (user::Window* w = user::FindWindow(window); w;
       w = (w->style & WS_CHILD) ? user::FindWindow(w->parent) : nullptr)
    chain.push_back(w);
  if (chain.empty() || !chain.back()->surface) return false;
  Surface* surface = chain.back()->surface.get();
  RECT clip{0, 0, static_cast<SHORT>(surface->width), static_cast<SHORT>(surface->height)};
  int x = 0, y = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // The top-level window's own position is on the screen, while the surface starts at its client
    // origin, so it adds nothing.
    if (it != chain.rbegin()) {
      x += (*it)->rect.left;
      y += (*it)->rect.top;
    }
    RECT client{0, 0, static_cast<SHORT>(user::Width((*it)->rect)),
                static_cast<SHORT>(user::Height((*it)->rect))};
    clip = user::Intersect(clip, user::Offset(client, x, y));
  }
  *view = SurfaceView{surface, x, y, clip};
  return true;
}

}  // namespace win16

using namespace win16::user;

BOOL RegisterClass(const WNDCLASS* wc) {
  // The name must be text, because an integer in its place would be read as an atom by later
  // lookups.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) return 0;
  if (wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbClsExtra > kMaxExtraBytes ||
      wc->cbWndExtra > kMaxExtraBytes)
    return 0;
  EnsureSystemClasses();
  if (FindOwnClass(wc->lpszClassName, wc->hInstance)) return 0;
  if (win16::AllocationFails()) return 0;
  auto c = std::make_unique<WindowClass>();
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->windowExtra = wc->cbWndExtra;
  c->classExtra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) c->menu = wc->lpszMenuName;
  return static_cast<BOOL>(AddClass(std::move(c)));
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE instance) {
  WindowClass* c = FindOwnClass(className, instance);
  // Every window keeps a pointer to its class, so a class with live windows must stay. The slot is
  // then emptied in place to keep the other atoms right.
  if (!c || c->windows > 0) return FALSE;
  for (auto& slot : Classes())
    if (slot.get() == c) slot.reset();
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE instance, LPCSTR className, WNDCLASS* wc) {
  WindowClass* c = FindClass(className, instance);
  if (!c || !wc) return FALSE;
  *wc = WNDCLASS{static_cast<UINT>(c->style),
                 c->proc,
                 static_cast<int>(c->classExtra.size()),
                 c->windowExtra,
                 c->instance,
                 c->icon,
                 c->cursor,
                 c->background,
                 c->menu.empty() ? nullptr : c->menu.c_str(),
                 c->name.c_str()};
  return TRUE;
}

int GetClassName(HWND window, LPSTR buffer, int size) {
  Window* w = FindWindow(window);
  if (!w || !buffer || size <= 0) return 0;
  // One byte is held back for the terminator: BUTTON in a buffer of 4 gives BUT and the answer 3.
  int n = std::min(static_cast<int>(w->windowClass->name.size()), size - 1);
  std::memcpy(buffer, w->windowClass->name.data(), n);
  buffer[n] = '\0';
  return n;
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param) {
  WindowClass* windowClass = FindClass(className, instance);
  if (!windowClass) return 0;
  if ((style & WS_CHILD) && !FindWindow(parent)) return 0;
  ResolveDefaultSize(&x, &y, &width, &height);
  RECT rect{static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(x + width),
            static_cast<SHORT>(y + height)};
  // The window is made without WS_VISIBLE, so it counts as hidden while its creation messages run;
  // the structure they receive carries the style as asked for.
  HWND handle =
      MakeWindow(windowClass, windowName, style & ~WS_VISIBLE, rect, parent, menuOrId, instance);
  if (!handle) return 0;
  CREATESTRUCT cs{param,
                  instance,
                  menuOrId,
                  parent,
                  static_cast<SHORT>(height),
                  static_cast<SHORT>(width),
                  static_cast<SHORT>(y),
                  static_cast<SHORT>(x),
                  static_cast<LONG>(style),
                  windowName,
                  className,
                  0};
  if (!SendCreate(handle, cs)) {
    DestroyWindow(handle);
    return 0;
  }
  // WM_CREATE can destroy the window and still answer success, so the record is looked up again.
  Window* w = FindWindow(handle);
  if (!w) return 0;
  w->style |= style & WS_VISIBLE;
  ShowNewWindow(handle);
  return handle;
}

BOOL DestroyWindow(HWND window) {
  Window* w = FindWindow(window);
  if (!w || w->destroying) return FALSE;
  DestroyOwnedWindows(window);
  if ((w = FindWindow(window)) == nullptr) return TRUE;
  // Taken down before the record goes, so that the parent can repaint the area the child covered;
  // the rectangle is already in the parent's coordinates.
  bool visibleChild = (w->style & WS_CHILD) && (w->style & WS_VISIBLE);
  HWND parent = w->parent;
  RECT rect = w->rect;
  DestroyTree(window);
  if (visibleChild) Invalidate(parent, &rect, true);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  return FindWindow(window) != nullptr;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return EraseBackground(window, wParam);
    case WM_CTLCOLOR:
      return DefaultControlColors(wParam);
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      return TRUE;
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      // The count in wParam includes the terminator: for the text Hello a count of 4 copies Hel
      // and answers 3.
      int n = std::min(static_cast<int>(w->text.size()), wParam - 1);
      std::memcpy(reinterpret_cast<LPSTR>(lParam), w->text.data(), n);
      reinterpret_cast<LPSTR>(lParam)[n] = '\0';
      return n;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    default:
      return 0;
  }
}

// Calls the procedure directly rather than through SendMessage, so the message observer does not
// see a message again when a subclass procedure passes it on.
LRESULT CallWindowProc(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

LONG GetWindowLong(HWND window, int offset) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (offset == GWL_STYLE) return static_cast<LONG>(w->style);
  if (offset == GWL_EXSTYLE) return static_cast<LONG>(w->exStyle);
  return ReadExtra(*w, offset, 4);
}

LONG SetWindowLong(HWND window, int offset, LONG value) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  // Read before the write, as the answer is the old value. A 0 can mean failure or an old value of
  // 0. A new style is stored as given, with no message sent and nothing invalidated.
  LONG previous = GetWindowLong(window, offset);
  if (offset == GWL_STYLE)
    w->style = static_cast<DWORD>(value);
  else if (offset == GWL_EXSTYLE)
    w->exStyle = static_cast<DWORD>(value);
  else if (FitsExtra(*w, offset, 4))
    WriteExtra(*w, offset, 4, static_cast<DWORD>(value));
  else
    return 0;
  return previous;
}

WORD GetWindowWord(HWND window, int offset) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (offset == GWW_ID) return w->id;
  return static_cast<WORD>(ReadExtra(*w, offset, 2));
}

WORD SetWindowWord(HWND window, int offset, WORD value) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  WORD previous = GetWindowWord(window, offset);
  if (offset == GWW_ID)
    w->id = value;
  else if (FitsExtra(*w, offset, 2))
    WriteExtra(*w, offset, 2, value);
  else
    return 0;
  return previous;
}

// Win16 answers a popup's owner as its parent.
HWND GetParent(HWND window) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND GetDlgItem(HWND dialog, int id) {
  Window* d = FindWindow(dialog);
  if (!d) return 0;
  for (HWND child : d->children) {
    Window* c = FindWindow(child);
    // Ids are compared as 16-bit words, so -1 finds a control stored as 0xFFFF, and GetDlgCtrlID
    // turns that back into -1. Only direct children are searched, and the first of several equal
    // ids wins.
    if (c && c->id == static_cast<WORD>(id)) return child;
  }
  return 0;
}

int GetDlgCtrlID(HWND window) {
  Window* w = FindWindow(window);
  return w && (w->style & WS_CHILD) ? static_cast<SHORT>(w->id) : 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = FindWindow(window);
  if (!w) return FALSE;
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    // The focus leaves a window being disabled, or any descendant holding it, before WM_ENABLE is
    // sent.
    if (g_focus == window || IsChildOf(window, g_focus)) SetFocus(0);
  }
  SendMessage(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  Window* w = FindWindow(window);
  return w && !(w->style & WS_DISABLED);
}

BOOL ShowWindow(HWND window, int command) {
  Window* w = FindWindow(window);
  if (!w) return FALSE;
  bool wasVisible = (w->style & WS_VISIBLE) != 0;
  bool show = command != SW_HIDE;
  bool topLevel = !(w->style & WS_CHILD);
  if (show != wasVisible) {
    // Sent before the style changes, so the handler still finds the old state; it may destroy the
    // window, hence the lookup after it.
    SendMessage(window, WM_SHOWWINDOW, show, 0);
    if ((w = FindWindow(window)) == nullptr) return wasVisible;
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
    if (show)
      Invalidate(window, nullptr, true);
    else if (!topLevel)
      Invalidate(w->parent, &w->rect, true);
    if (topLevel && show) win16::display::Current().WindowShown(window);
    if (topLevel && !show) win16::display::Current().WindowHidden(window);
    if (topLevel && !show && g_active == window) {
      HWND owner = w->owner;
      g_active = 0;
      if (IsWindowVisible(owner)) SetActiveWindow(owner);
    }
  }
  // Outside the change of state above, so showing a window that is already visible still activates
  // it.
  if (topLevel && show) SetActiveWindow(window);
  return wasVisible;
}

// Every ancestor must be visible too, but an owner is not consulted. A handle without a record
// answers FALSE, so callers can pass an owner that may be gone.
BOOL IsWindowVisible(HWND window) {
  Window* w = FindWindow(window);
  if (!w) return FALSE;
  for (; w; w = (w->style & WS_CHILD) ? FindWindow(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

HWND GetActiveWindow() {
  return FindWindow(g_active) ? g_active : 0;
}

HWND SetActiveWindow(HWND window) {
  HWND previous = GetActiveWindow();
  HWND top = TopLevelOf(window);
  if (!top || top == previous) return previous;
  // Set before either message, so handlers already see the new active window. If the handler of
  // the deactivation activates yet another window, the check below keeps this one from being told
  // it is active.
  g_active = top;
  if (previous) SendMessage(previous, WM_ACTIVATE, kInactive, MAKELPARAM(top, 0));
  if (g_active == top) SendMessage(top, WM_ACTIVATE, kActive, MAKELPARAM(previous, 0));
  return previous;
}

HWND GetFocus() {
  return FindWindow(g_focus) ? g_focus : 0;
}

HWND SetFocus(HWND window) {
  HWND previous = GetFocus();
  if (window && !FindWindow(window)) return 0;
  if (window == previous) return previous;
  g_focus = window;
  if (previous) SendMessage(previous, WM_KILLFOCUS, window, 0);
  // The handler of WM_KILLFOCUS may have moved the focus elsewhere; then neither WM_SETFOCUS nor
  // the activation follows.
  if (window && g_focus == window) {
    SendMessage(window, WM_SETFOCUS, previous, 0);
    SetActiveWindow(window);
  }
  return previous;
}

void GetClientRect(HWND window, RECT* rect) {
  if (!rect) return;
  Window* w = FindWindow(window);
  *rect = w ? RECT{0, 0, static_cast<SHORT>(Width(w->rect)), static_cast<SHORT>(Height(w->rect))}
            : RECT{};
}

void GetWindowRect(HWND window, RECT* rect) {
  if (!rect) return;
  Window* w = FindWindow(window);
  if (!w) {
    *rect = RECT{};
    return;
  }
  RECT r = w->rect;
  // Adds the position of each ancestor, the top-level window included, to reach the screen:
  // {10,10,60,30} in a window at (100,50) gives {110,60,160,80}.
  for (Window* p = (w->style & WS_CHILD) ? FindWindow(w->parent) : nullptr; p;
       p = (p->style & WS_CHILD) ? FindWindow(p->parent) : nullptr)
    r = Offset(r, p->rect.left, p->rect.top);
  *rect = r;
}

void InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (window) {
    Invalidate(window, rect, erase);
    return;
  }
  // Window 0 stands for all top-level windows, and the rectangle is taken in each one's own client
  // coordinates.
  for (HWND t : TopLevelWindows()) Invalidate(t, rect, erase);
}

void SetWindowText(HWND window, LPCSTR text) {
  SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

int GetWindowText(HWND window, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Terminated up front, so the caller has an empty string even when the window is gone or its
  // procedure ignores the message.
  buffer[0] = '\0';
  WPARAM count = static_cast<WPARAM>(std::min(size, 0xFFFF));
  return static_cast<int>(SendMessage(window, WM_GETTEXT, count, reinterpret_cast<LPARAM>(buffer)));
}

HWND GetWindow(HWND window, UINT relation) {
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (relation == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  const std::vector<HWND>& siblings = SiblingsOf(*w);
  if (relation == GW_HWNDFIRST) return siblings.empty() ? 0 : siblings.front();
  if (relation != GW_HWNDNEXT) return 0;
  auto it = std::find(siblings.begin(), siblings.end(), window);
  return it == siblings.end() || it + 1 == siblings.end() ? 0 : *(it + 1);
}

const BYTE* Win16GetWindowPixels(HWND window, int* width, int* height, int* stride) {
  win16::SurfaceView view;
  Window* w = FindWindow(window);
  if (!w || !GetWindowSurfaceView(window, &view)) return nullptr;
  // Painting that PaintSelf still holds back must reach the surface before its pixels are read.
  FinishAllPaint(*view.surface);
  const win16::Surface& s = *view.surface;
  if (view.originX < 0 || view.originY < 0 || view.originX >= s.width || view.originY >= s.height)
    return nullptr;
  if (width) *width = std::max(0, std::min(Width(w->rect), s.width - view.originX));
  if (height) *height = std::max(0, std::min(Height(w->rect), s.height - view.originY));
  if (stride) *stride = s.stride;
  // Points at the window's first pixel inside the shared surface, so rows are a full stride apart:
  // origin (15,25) with a stride of 1920 is byte 48045. The memory belongs to the top-level
  // window's surface.
  return s.pixels.data() + static_cast<size_t>(view.originY) * s.stride + view.originX * 3;
}

void UpdateWindow(HWND window) {
  Window* w = FindWindow(window);
  if (!w || !IsWindowVisible(window)) return;
  // Sent straight to the procedure, ahead of anything posted. Unlike DispatchMessage, nothing here
  // validates the window afterwards.
  if (w->needsPaint) SendMessage(window, WM_PAINT, 0, 0);
  if ((w = FindWindow(window)) == nullptr) return;
  // A copy, because a child's paint handler may create or destroy siblings; the recursive call
  // looks each one up and checks its visibility again.
  std::vector<HWND> children = w->children;
  for (HWND child : children) UpdateWindow(child);
}

// The standard controls that dialog templates use: "BUTTON" (push buttons, default
// push buttons, check boxes, radio buttons, group boxes) and "STATIC" (text, icons,
// rectangles and frames), and the registration of the system classes.
#include <algorithm>

#include "user/user.h"

namespace win16::user {
namespace {

// A button keeps its state in its first extra word; a static its icon.
constexpr int kStateOffset = 0;
// The state word holds the check value (0 to 2) in its low two bits, with the pushed and focused
// flags above it. A checked button that is pushed and has the focus holds 1 + 4 + 8 = 13.
constexpr WORD kCheckMask = 0x0003;
constexpr WORD kPushed = 0x0004;
constexpr WORD kFocused = 0x0008;
constexpr int kButtonExtra = 2;
constexpr int kIconOffset = 0;
constexpr int kStaticExtra = 2;
constexpr int kCheckBoxSide = 12;
constexpr int kCheckBoxGap = 4;
constexpr WPARAM kLeftButton = 0x0001;  // MK_LBUTTON

// Told by the window procedure, so a window whose procedure has been replaced does not count.
// Check this before trusting ButtonType on a sibling, since the low style bits mean something else
// in other classes.
bool IsButton(HWND window) {
  Window* w = FindWindow(window);
  return w && w->proc == ButtonWindowProc;
}

// Read from the style each time and not kept, because BM_SETSTYLE can change the type during the
// button's life.
UINT ButtonType(HWND button) {
  return GetWindowLong(button, GWL_STYLE) & 0x0F;
}

bool IsPushType(UINT type) {
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_USERBUTTON ||
         type == BS_OWNERDRAW;
}

bool IsRadioType(UINT type) {
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

WORD State(HWND button) {
  return GetWindowWord(button, kStateOffset);
}

// Changes to the state word go through here, so the repaint cannot be forgotten. An unchanged
// state returns early, which spares a repaint for each repeated WM_KEYDOWN while the space bar is
// held.
void SetState(HWND button, WORD state) {
  if (State(button) == state) return;
  SetWindowWord(button, kStateOffset, state);
  Invalidate(button, nullptr, true);
}

void SetStateBits(HWND button, WORD bits, bool on) {
  WORD state = State(button);
  SetState(button, on ? state | bits : state & ~bits);
}

std::string TextOf(HWND window) {
  Window* w = FindWindow(window);
  return w ? w->text : std::string();
}

COLORREF TextColor(HWND window, int normal) {
  return GetSysColor(IsWindowEnabled(window) ? normal : COLOR_GRAYTEXT);
}

void PaintPushButton(HWND button, const SurfaceView& view, const RECT& client) {
  WORD state = State(button);
  bool pushed = state & kPushed;
  FillView(view, client, GetSysColor(COLOR_BTNFACE));
  // A default push button gets a border of 2 pixels instead of 1; all that follows is laid out
  // inside it.
  int border = ButtonType(button) == BS_DEFPUSHBUTTON ? 2 : 1;
  FrameView(view, client, GetSysColor(COLOR_WINDOWFRAME), border);
  RECT inner = Inset(client, border);
  COLORREF light = GetSysColor(pushed ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
  COLORREF dark = GetSysColor(pushed ? COLOR_BTNFACE : COLOR_BTNSHADOW);
  // Four strips one pixel wide form the raised or sunken edge. The dark bottom and right strips
  // come last, so they take the corners they share with the light ones.
  FillView(view, RECT{inner.left, inner.top, inner.right, static_cast<SHORT>(inner.top + 1)},
           light);
  FillView(view, RECT{inner.left, inner.top, static_cast<SHORT>(inner.left + 1), inner.bottom},
           light);
  FillView(view, RECT{inner.left, static_cast<SHORT>(inner.bottom - 1), inner.right, inner.bottom},
           dark);
  FillView(view, RECT{static_cast<SHORT>(inner.right - 1), inner.top, inner.right, inner.bottom},
           dark);
  RECT text = pushed ? Offset(inner, 1, 1) : inner;
  DrawTextView(view, text, TextOf(button), TextColor(button, COLOR_BTNTEXT),
               kAlignCentre | kAlignVCentre);
  if (state & kFocused) FrameView(view, Inset(inner, 2), GetSysColor(COLOR_BTNSHADOW), 1);
}

void PaintCheckButton(HWND button, const SurfaceView& view, const RECT& client) {
  WORD check = State(button) & kCheckMask;
  FillView(view, client, GetSysColor(COLOR_WINDOW));
  // The box shrinks in a control lower than 12 pixels and is centred in a higher one: a height of
  // 20 gives side 12 and top 4.
  int side = std::min<int>(kCheckBoxSide, Height(client));
  SHORT top = static_cast<SHORT>((Height(client) - side) / 2);
  RECT box{0, top, static_cast<SHORT>(side), static_cast<SHORT>(top + side)};
  FrameView(view, box, GetSysColor(COLOR_WINDOWFRAME), 1);
  COLORREF mark = GetSysColor(COLOR_WINDOWTEXT);
  if (check == BST_CHECKED && !IsRadioType(ButtonType(button))) {
    // Draws both diagonals of the cross one pixel per row, keeping off the frame: with side 12, i
    // runs from 1 to 10, and the first row marks x = 1 and x = 10.
    for (int i = 1; i < side - 1; ++i) {
      FillView(view,
               RECT{static_cast<SHORT>(i), static_cast<SHORT>(top + i), static_cast<SHORT>(i + 1),
                    static_cast<SHORT>(top + i + 1)},
               mark);
      FillView(view,
               RECT{static_cast<SHORT>(side - 1 - i), static_cast<SHORT>(top + i),
                    static_cast<SHORT>(side - i), static_cast<SHORT>(top + i + 1)},
               mark);
    }
  } else if (check == BST_CHECKED) {
    // A checked radio button shows a filled square set in by 3 pixels, 6 by 6 when the side is 12.
    FillView(view,
             RECT{3, static_cast<SHORT>(top + 3), static_cast<SHORT>(side - 3),
                  static_cast<SHORT>(top + side - 3)},
             mark);
  } else if (check != BST_UNCHECKED) {
    // Only the third state is left here, shown as a grey square set in by 2 pixels.
    FillView(view,
             RECT{2, static_cast<SHORT>(top + 2), static_cast<SHORT>(side - 2),
                  static_cast<SHORT>(top + side - 2)},
             GetSysColor(COLOR_BTNSHADOW));
  }
  RECT text{static_cast<SHORT>(side + kCheckBoxGap), 0, client.right, client.bottom};
  DrawTextView(view, text, TextOf(button), TextColor(button, COLOR_WINDOWTEXT), kAlignVCentre);
}

// The frame starts 6 pixels down so that its top line runs behind the middle of the 13-pixel
// label. The label's background is filled after the frame to break that line, so the order
// matters.
void PaintGroupBox(HWND button, const SurfaceView& view, const RECT& client) {
  RECT frame{client.left, static_cast<SHORT>(client.top + 6), client.right, client.bottom};
  FrameView(view, frame, GetSysColor(COLOR_WINDOWFRAME), 1);
  std::string text = TextOf(button);
  RECT label{8, 0, static_cast<SHORT>(8 + TextWidth(text)), 13};
  FillView(view, label, GetSysColor(COLOR_WINDOW));
  DrawTextView(view, label, text, TextColor(button, COLOR_WINDOWTEXT), 0);
}

void PaintButton(HWND button, const SurfaceView& view, const RECT& client) {
  UINT type = ButtonType(button);
  if (IsPushType(type))
    PaintPushButton(button, view, client);
  else if (type == BS_GROUPBOX)
    PaintGroupBox(button, view, client);
  else
    PaintCheckButton(button, view, client);
}

// Only the automatic types change by themselves; BS_AUTO3STATE goes 0, 1, 2 and back to 0. Other
// types keep their value, and the parent may set a new one when it gets BN_CLICKED.
WORD NextCheck(HWND button) {
  WORD check = State(button) & kCheckMask;
  switch (ButtonType(button)) {
    case BS_AUTOCHECKBOX:
      return check ? BST_UNCHECKED : BST_CHECKED;
    case BS_AUTO3STATE:
      return static_cast<WORD>((check + 1) % 3);
    case BS_AUTORADIOBUTTON:
      return BST_CHECKED;
    default:
      return check;
  }
}

// Push buttons and group boxes hold no check, so Clicked can call this for them without effect.
// The value is cut to what the type can show: 2 becomes 1 on a plain check box. The pushed and
// focused bits are kept.
void SetCheck(HWND button, WORD check) {
  UINT type = ButtonType(button);
  if (IsPushType(type) || type == BS_GROUPBOX) return;
  WORD limit = (type == BS_3STATE || type == BS_AUTO3STATE) ? 2 : 1;
  WORD state = State(button);
  SetState(button, static_cast<WORD>((state & ~kCheckMask) | std::min(check, limit)));
}

// An automatic radio button that becomes checked clears the other automatic radio
// buttons beside it.
void ClearOtherRadios(HWND button) {
  // Goes through SetCheck and not Clicked, so the parent gets no BN_CLICKED for the buttons that
  // are cleared.
  for (HWND s = GetWindow(button, GW_HWNDFIRST); s; s = GetWindow(s, GW_HWNDNEXT))
    if (s != button && IsButton(s) && ButtonType(s) == BS_AUTORADIOBUTTON)
      SetCheck(s, BST_UNCHECKED);
}

// The check is updated before the parent is told, so a WM_COMMAND handler that sends BM_GETCHECK
// reads the new value. The message goes last because the handler may destroy the button; neither
// this nor ButtonInput touches the button afterwards.
void Clicked(HWND button) {
  if (ButtonType(button) == BS_GROUPBOX) return;
  WORD next = NextCheck(button);
  SetCheck(button, next);
  if (ButtonType(button) == BS_AUTORADIOBUTTON) ClearOtherRadios(button);
  SendMessage(GetParent(button), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(button)),
              MAKELPARAM(button, BN_CLICKED));
}

bool Inside(HWND window, LPARAM point) {
  RECT client;
  GetClientRect(window, &client);
  // The cast to SHORT restores negative coordinates: a point one pixel left of the client area
  // arrives as 0xFFFF and must be read as -1. The right and bottom edges are outside.
  SHORT x = static_cast<SHORT>(LOWORD(point)), y = static_cast<SHORT>(HIWORD(point));
  return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

// A click takes two messages: the press sets kPushed, and the release clicks only if that bit is
// still set. A release without a press before it does nothing.
LRESULT ButtonInput(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindowEnabled(button) || ButtonType(button) == BS_GROUPBOX) return 0;
  bool pushed = State(button) & kPushed;
  switch (message) {
    case WM_LBUTTONDOWN:
      // The focus moves before the button is drawn pushed; SetFocus can run other window
      // procedures first.
      SetFocus(button);
      SetStateBits(button, kPushed, true);
      return 0;
    case WM_LBUTTONUP:
      if (!pushed) return 0;
      SetStateBits(button, kPushed, false);
      // A release outside the client area lets the button up without a click.
      if (Inside(button, lParam)) Clicked(button);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) SetStateBits(button, kPushed, true);
      return 0;
    case WM_KEYUP:
      if (wParam != VK_SPACE || !pushed) return 0;
      SetStateBits(button, kPushed, false);
      Clicked(button);
      return 0;
    default:
      return 0;
  }
}

LRESULT ButtonDialogCode(HWND button) {
  UINT type = ButtonType(button);
  // Must come before the IsPushType test, which also accepts BS_DEFPUSHBUTTON and would report the
  // button as not the default.
  if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
  if (IsPushType(type)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  if (type == BS_GROUPBOX) return DLGC_STATIC;
  if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
  return DLGC_BUTTON;
}

UINT StaticType(HWND control) {
  return GetWindowLong(control, GWL_STYLE) & 0x0F;
}

void PaintStatic(HWND control, const SurfaceView& view, const RECT& client) {
  UINT type = StaticType(control);
  switch (type) {
    case SS_ICON:
      FillView(view, client, GetSysColor(COLOR_WINDOW));
      DrawIconView(view, 0, 0, GetWindowWord(control, kIconOffset));
      return;
    case SS_BLACKRECT:
      FillView(view, client, GetSysColor(COLOR_WINDOWFRAME));
      return;
    case SS_GRAYRECT:
      FillView(view, client, GetSysColor(COLOR_BACKGROUND));
      return;
    case SS_WHITERECT:
      FillView(view, client, GetSysColor(COLOR_WINDOW));
      return;
    case SS_BLACKFRAME:
      FrameView(view, client, GetSysColor(COLOR_WINDOWFRAME), 1);
      return;
    default: {
      FillView(view, client, GetSysColor(COLOR_WINDOW));
      std::string text = TextOf(control);
      if (GetWindowLong(control, GWL_STYLE) & SS_NOPREFIX) {
        std::string doubled;
        // With SS_NOPREFIX each ampersand is doubled, the usual way to write a literal one: "R&D"
        // is drawn from "R&&D". Only the local copy changes, not the window's text.
        for (char c : text) doubled += c == '&' ? std::string("&&") : std::string(1, c);
        text = doubled;
      }
      UINT align = type == SS_CENTER ? kAlignCentre : 0;
      RECT r = client;
      // Right alignment moves the left edge: text 30 pixels wide in a control 100 wide starts at
      // 70. Text wider than the control starts at 0.
      if (type == SS_RIGHT)
        r.left = static_cast<SHORT>(std::max<int>(0, r.right - TextWidth(text)));
      DrawTextView(view, r, text, TextColor(control, COLOR_WINDOWTEXT), align);
      return;
    }
  }
}

// An icon control shows the icon its text names and takes the icon's size.
void CreateIconStatic(HWND control, const CREATESTRUCT& cs) {
  if (!cs.lpszName || !*cs.lpszName) return;
  HICON icon = LoadIcon(cs.hInstance, cs.lpszName);
  // Stored even when the load gave no icon; in that case the control keeps the size it was created
  // with.
  SetWindowWord(control, kIconOffset, icon);
  const Icon* found = FindIcon(icon);
  Window* w = FindWindow(control);
  if (!found || !w) return;
  // The rectangle is changed directly, with the top left corner kept in place, so no move or size
  // message is sent from here.
  w->rect.right = static_cast<SHORT>(w->rect.left + found->width);
  w->rect.bottom = static_cast<SHORT>(w->rect.top + found->height);
}

// What the standard controls do alike: they paint all of themselves, and repaint
// when enabled, disabled or given a new text.
LRESULT ControlDefault(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // Nonzero says the background is done, so BeginPaint leaves fErase FALSE.
      return 1;
    case WM_ENABLE:
      Invalidate(control, nullptr, true);
      return 0;
    case WM_SETTEXT: {
      // DefWindowProc handles the new text before the control is invalidated, and its result is
      // what the sender gets.
      LRESULT result = DefWindowProc(control, message, wParam, lParam);
      Invalidate(control, nullptr, true);
      return result;
    }
    default:
      return DefWindowProc(control, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK ButtonWindowProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintSelf(button, PaintButton);
      return 0;
    case WM_GETDLGCODE:
      return ButtonDialogCode(button);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
      return ButtonInput(button, message, wParam, lParam);
    case WM_SETFOCUS:
      SetStateBits(button, kFocused, true);
      return 0;
    case WM_KILLFOCUS:
      // Dropping kPushed along with the focus cancels a press in progress: a space bar released
      // later finds the bit clear and does not click.
      SetStateBits(button, kFocused | kPushed, false);
      return 0;
    case BM_GETCHECK:
      return State(button) & kCheckMask;
    case BM_SETCHECK:
      SetCheck(button, wParam);
      return 0;
    case BM_GETSTATE:
      // Returns the whole state word, so the bit layout of the constants above is visible to
      // callers.
      return State(button);
    case BM_SETSTATE:
      SetStateBits(button, kPushed, wParam != 0);
      return 0;
    case BM_SETSTYLE:
      // Replaces the low 16 bits of the style, which hold the button type, and keeps the high 16
      // with the general window styles. The repaint happens only if the low word of lParam asks
      // for it.
      SetWindowLong(button, GWL_STYLE,
                    static_cast<LONG>((GetWindowLong(button, GWL_STYLE) & ~0xFFFFL) | wParam));
      if (LOWORD(lParam)) Invalidate(button, nullptr, true);
      return 0;
    default:
      return ControlDefault(button, message, wParam, lParam);
  }
}

LRESULT CALLBACK StaticWindowProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // Only icon controls use the text as a resource name. Creation goes on even if the icon
      // cannot be found.
      if (StaticType(control) == SS_ICON)
        CreateIconStatic(control, *reinterpret_cast<const CREATESTRUCT*>(lParam));
      return 0;
    case WM_PAINT:
      PaintSelf(control, PaintStatic);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETICON: {
      // The sender gets the previous icon handle back; the old icon is not destroyed here.
      WORD previous = SetWindowWord(control, kIconOffset, wParam);
      Invalidate(control, nullptr, true);
      return previous;
    }
    case STM_GETICON:
      return GetWindowWord(control, kIconOffset);
    default:
      return ControlDefault(control, message, wParam, lParam);
  }
}

// Sends the same messages as the mouse, so a disabled button or a group box ignores it, and a
// button with an empty client area is not clicked because Inside fails. A 50 by 20 button is hit
// at (25, 10). The parent's handler has run by the time this returns, so the button may be gone.
void ClickButton(HWND button) {
  RECT client;
  GetClientRect(button, &client);
  LPARAM centre = MAKELPARAM(client.right / 2, client.bottom / 2);
  SendMessage(button, WM_LBUTTONDOWN, kLeftButton, centre);
  SendMessage(button, WM_LBUTTONUP, 0, centre);
}

// Can be called any number of times; only the first call registers. The two controls have no class
// brush, as they answer WM_ERASEBKGND themselves, while dialogs pass a system colour index plus
// one, the form EraseBackground decodes.
void EnsureSystemClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterSystemClass("BUTTON", ButtonWindowProc, kButtonExtra, 0);
  RegisterSystemClass("STATIC", StaticWindowProc, kStaticExtra, 0);
  RegisterSystemClass(kDialogClass, DialogWindowProc, kDialogExtra, COLOR_WINDOW + 1);
}

}  // namespace win16::user

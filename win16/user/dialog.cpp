// The dialog manager: modal dialogs from named templates, the dialog window
// procedure, the keyboard interface of IsDialogMessage, and the dialog item helpers.
#include <cctype>
#include <cstdio>
#include <map>

#include "user/dlgtemplate.h"
#include "user/user.h"

namespace win16::user {
namespace {

// Runs modal dialogs from template to result. DialogBoxParam finds and parses the template,
// creates the hidden window and its controls, sends WM_INITDIALOG, then pumps messages until
// EndDialog marks the dialog ended. State is kept per window handle in one map, which the window
// procedure, the loop and the keyboard code all look up. IsDialogMessage handles keys first and
// dispatches what is left; DialogWindowProc then offers each message to the dialog's own procedure
// before the default handling. EndDialog only records the result and hides the window, so
// destroying it stays with DialogBoxParam.
struct DialogState {
  DLGPROC proc = nullptr;
  std::string name;
  WORD defaultId = IDOK;
  bool ended = false;
  int result = 0;
};

// Dialogs may nest. Inserting into a std::map leaves pointers to its other entries valid, so an
// outer dialog's DialogState survives an inner dialog's creation.
std::map<HWND, DialogState>& Dialogs() {
  static std::map<HWND, DialogState> dialogs;
  return dialogs;
}

// The pointer dies with the map entry, so callers look the state up again after any call that may
// run a window procedure.
DialogState* FindDialog(HWND dialog) {
  auto it = Dialogs().find(dialog);
  return it == Dialogs().end() ? nullptr : &it->second;
}

std::string Label(LPCSTR name) {
  if (!name) return "(null)";
  // An integer resource id travels in the pointer itself and must never be read as a string; id
  // 100 becomes "#100".
  if (IS_INTRESOURCE(name))
    return std::string("#").append(std::to_string(reinterpret_cast<uintptr_t>(name)));
  return name;
}

// Messages whose dialog procedure result is the message's result; for the others a
// handled message answers the dialog's DWL_MSGRESULT.
bool ResultIsDirect(UINT message) {
  // These answers carry a value, such as a brush or DLGC_ bits, so the procedure's return must
  // pass through unchanged.
  return message == WM_INITDIALOG || message == WM_CTLCOLOR || message == WM_GETDLGCODE;
}

// Asks the control which keys it wants. With a message, the control can decide by the key in
// wParam; with null, it gives its general kind. No control gives 0, no wishes.
UINT DialogCode(HWND control, MSG* msg) {
  return control ? static_cast<UINT>(SendMessage(control, WM_GETDLGCODE, msg ? msg->wParam : 0,
                                                 reinterpret_cast<LPARAM>(msg)))
                 : 0;
}

// The control's own state: its dialog may not be shown yet.
bool CanTakeFocus(HWND control) {
  return (GetWindowLong(control, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(control);
}

bool IsTabStop(HWND control) {
  return CanTakeFocus(control) && (GetWindowLong(control, GWL_STYLE) & WS_TABSTOP);
}

// Used for the arrow keys and for labels: unlike IsTabStop it needs no WS_TABSTOP, but it passes
// over static controls.
bool IsFocusable(HWND control) {
  return CanTakeFocus(control) && !(DialogCode(control, nullptr) & DLGC_STATIC);
}

// The dialog's direct child holding `window`, or 0.
HWND ItemHolding(HWND dialog, HWND window) {
  // The focus may lie deeper than the dialog's own items, as in a control with an inner window, so
  // this climbs the parents until one is a direct child.
  for (HWND w = window; w; w = GetParent(w))
    if (GetParent(w) == dialog && (GetWindowLong(w, GWL_STYLE) & WS_CHILD)) return w;
  return 0;
}

// The next (or previous) item after `from` that `accept` takes, round the dialog.
template <typename Accept>
HWND NextItem(HWND dialog, HWND from, bool forward, Accept accept) {
  Window* d = FindWindow(dialog);
  if (!d || d->children.empty()) return 0;
  // A copy, because `accept` may send messages whose handlers could change the child list during
  // the walk.
  std::vector<HWND> items = d->children;
  size_t n = items.size();
  // With no `from`, starting at the last item makes the first forward step land on item 0.
  size_t start = n - 1;
  for (size_t i = 0; i < n; ++i)
    if (items[i] == from) start = i;
  // The mirror case: starting at 0 makes the first backward step land on the last item.
  if (!from && !forward) start = 0;
  // Running to n tries `from` itself last. With 4 items and start 1, going back visits 0, 3, 2, 1;
  // adding n keeps the unsigned sum from going below zero.
  for (size_t step = 1; step <= n; ++step) {
    size_t i = forward ? (start + step) % n : (start + n - step) % n;
    if (accept(items[i])) return items[i];
  }
  return 0;
}

HWND FirstTabStop(HWND dialog) {
  return NextItem(dialog, 0, true, IsTabStop);
}

WORD FindDefaultId(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (DialogCode(c, nullptr) & DLGC_DEFPUSHBUTTON) return static_cast<WORD>(GetDlgCtrlID(c));
  return IDOK;
}

// The same WM_COMMAND a clicked button sends: the control in the low word, BN_CLICKED in the high
// one. The control is 0 when the dialog has no such item.
void SendCommand(HWND dialog, int id, HWND control) {
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), MAKELPARAM(control, BN_CLICKED));
}

// Esc: Cancel, unless the Cancel button is there and disabled.
void PressCancel(HWND dialog) {
  HWND cancel = GetDlgItem(dialog, IDCANCEL);
  if (cancel && !IsWindowEnabled(cancel)) return;
  SendCommand(dialog, IDCANCEL, cancel);
}

// Enter: the focused push button, else the default button.
void PressDefault(HWND dialog, HWND focus) {
  HWND target = 0;
  if (focus && IsChildOf(dialog, focus) &&
      (DialogCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
    target = focus;
  DialogState* state = FindDialog(dialog);
  // A focused push button wins over the default one. The id is settled before the window, so a
  // dialog without that button still gets its command.
  int id = target ? GetDlgCtrlID(target) : state ? state->defaultId : IDOK;
  if (!target) target = GetDlgItem(dialog, id);
  // A disabled button swallows Enter: no command is sent, yet the key counts as handled.
  if (target && !IsWindowEnabled(target)) return;
  SendCommand(dialog, id, target);
}

void MoveFocus(HWND dialog, HWND focus, bool forward, bool tabStops) {
  HWND from = ItemHolding(dialog, focus);
  HWND next = tabStops ? NextItem(dialog, from, forward, IsTabStop)
                       : NextItem(dialog, from, forward, IsFocusable);
  if (next) SetFocus(next);
}

// The character after the control's '&', lower case; 0 when it has none.
char MnemonicOf(HWND control) {
  Window* w = FindWindow(control);
  if (!w) return 0;
  // Static styles above SS_RIGHT are excluded, and with SS_NOPREFIX an '&' is plain text.
  if (w->proc == StaticWindowProc && ((w->style & 0x0F) > SS_RIGHT || (w->style & SS_NOPREFIX)))
    return 0;
  const std::string& text = w->text;
  // The bound keeps text[i + 1] in range, so a trailing '&' marks nothing. In "Save && E&xit" the
  // doubled '&' is skipped as a literal one and the result is 'x'.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return static_cast<char>(std::tolower(static_cast<BYTE>(text[i + 1])));
    ++i;
  }
  return 0;
}

// Alt with a control's mnemonic, or the mnemonic alone where the focus takes no
// characters: a button is clicked, a label gives the focus to the control after it.
bool PressMnemonic(HWND dialog, HWND focus, char c) {
  c = static_cast<char>(std::tolower(static_cast<BYTE>(c)));
  // MnemonicOf gives 0 for a control without a mnemonic, so a 0 here would match the first such
  // control. A space would match text like "A & B".
  if (c == 0 || c == ' ') return false;
  HWND from = ItemHolding(dialog, focus);
  // The search begins after the focused item, so when several controls share a letter the next one
  // round the dialog is taken.
  HWND control = NextItem(dialog, from, true,
                          [&](HWND item) { return CanTakeFocus(item) && MnemonicOf(item) == c; });
  if (!control) return false;
  if (DialogCode(control, nullptr) & DLGC_STATIC) {
    if (HWND next = NextItem(dialog, control, true, IsFocusable)) SetFocus(next);
  } else {
    ClickButton(control);
  }
  return true;
}

char KeyCharacter(WPARAM virtualKey) {
  // Virtual key codes for letters equal the upper case characters, so 'S' (0x53) gives 's'. Other
  // keys give 0, which PressMnemonic refuses.
  if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<char>(virtualKey - 'A' + 'a');
  if (virtualKey >= '0' && virtualKey <= '9') return static_cast<char>(virtualKey);
  return 0;
}

// The keys a dialog handles itself; true when this one was.
bool HandleDialogKey(HWND dialog, MSG* msg) {
  UINT m = msg->message;
  // Other messages leave early, which spares the control a WM_GETDLGCODE for every mouse move or
  // paint.
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN && m != WM_SYSCHAR && m != WM_CHAR) return false;
  HWND focus = GetFocus();
  UINT code = DialogCode(msg->hwnd == dialog ? 0 : msg->hwnd, msg);
  // Such a control gets even Esc, Enter and the mnemonics.
  if (code & DLGC_WANTALLKEYS) return false;
  switch (msg->message) {
    case WM_KEYDOWN:
      switch (msg->wParam) {
        case VK_ESCAPE:
          PressCancel(dialog);
          return true;
        case VK_RETURN:
          PressDefault(dialog, focus);
          return true;
        case VK_TAB:
          if (code & DLGC_WANTTAB) return false;
          MoveFocus(dialog, focus, true, true);
          return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
          if (code & DLGC_WANTARROWS) return false;
          MoveFocus(dialog, focus, msg->wParam == VK_RIGHT || msg->wParam == VK_DOWN, false);
          return true;
        default:
          return false;
      }
    case WM_SYSKEYDOWN:
      // When this succeeds the key is never translated, so no WM_SYSCHAR follows to press the same
      // mnemonic again.
      return PressMnemonic(dialog, focus, KeyCharacter(msg->wParam));
    case WM_SYSCHAR:
      return PressMnemonic(dialog, focus, static_cast<char>(msg->wParam));
    case WM_CHAR:
      // A control that takes characters, such as an edit field, keeps them as typing; elsewhere
      // the bare letter works as a mnemonic.
      return !(code & DLGC_WANTCHARS) &&
             PressMnemonic(dialog, focus, static_cast<char>(msg->wParam));
    default:
      return false;
  }
}

HWND CreateItem(HWND dialog, HINSTANCE instance, const DialogItemTemplate& item) {
  // A resource id is passed on as text in the "#number" form, so id 5 becomes "#5".
  std::string text = item.textId ? std::string("#").append(std::to_string(item.textId)) : item.text;
  return CreateWindow(item.className.c_str(), text.c_str(), item.style | WS_CHILD,
                      DialogXToPixels(item.x), DialogYToPixels(item.y), DialogXToPixels(item.cx),
                      DialogYToPixels(item.cy), dialog, item.id, instance, nullptr);
}

// The dialog window and its controls, in template order; 0 (with a message) when
// any of them cannot be made.
HWND CreateDialogWindow(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc,
                        const std::string& name) {
  int x = DialogXToPixels(t.x), y = DialogYToPixels(t.y);
  // The template's position is relative to the owner unless DS_ABSALIGN makes it a screen
  // position. With x = 10 and the owner's left at 100, the dialog starts at 15 + 100 = 115.
  if (owner && !(t.style & DS_ABSALIGN)) {
    RECT ownerRect;
    GetWindowRect(owner, &ownerRect);
    x += ownerRect.left;
    y += ownerRect.top;
  }
  const char* className = t.className.empty() ? kDialogClass : t.className.c_str();
  // Created without WS_VISIBLE, so it is not seen half built; InitDialog shows it if the template
  // asks for that.
  HWND dialog =
      CreateWindow(className, t.caption.c_str(), t.style & ~WS_VISIBLE, x, y, DialogXToPixels(t.cx),
                   DialogYToPixels(t.cy), owner, 0, instance, nullptr);
  if (!dialog) {
    std::fprintf(stderr, "dialog %s: its window cannot be created (class %s)\n", name.c_str(),
                 className);
    return 0;
  }
  // Registered after the window exists but before its items. The procedure therefore misses
  // messages sent during the dialog's own creation and sees those sent while its controls are
  // made.
  Dialogs()[dialog] = DialogState{proc, name, IDOK, false, 0};
  for (const DialogItemTemplate& item : t.items) {
    if (CreateItem(dialog, instance, item)) continue;
    std::fprintf(stderr, "dialog %s: item %d of class %s cannot be created\n", name.c_str(),
                 static_cast<SHORT>(item.id), item.className.c_str());
    DestroyWindow(dialog);
    return 0;
  }
  // Only now do all the controls exist to be asked. The state is looked up again because creating
  // them runs window procedures.
  if (DialogState* state = FindDialog(dialog)) state->defaultId = FindDefaultId(dialog);
  return dialog;
}

void InitDialog(HWND dialog, const DialogTemplate& t, LPARAM init) {
  HWND first = FirstTabStop(dialog);
  // TRUE asks for the focus to go to the first tab stop; FALSE means the procedure has placed it
  // itself.
  BOOL setFocus = static_cast<BOOL>(SendMessage(dialog, WM_INITDIALOG, first, init));
  DialogState* state = FindDialog(dialog);
  // The procedure may have ended or destroyed the dialog during WM_INITDIALOG; it must then not be
  // shown.
  if (!state || state->ended) return;
  if (setFocus && IsWindow(first)) SetFocus(first);
  if (t.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
}

// Runs until EndDialog; -1 when the dialog is destroyed under it, when WM_QUIT comes
// (posted again for the loop outside), or when nothing could ever end it.
int ModalLoop(HWND dialog) {
  for (;;) {
    // Looked up on each pass, since a dispatched message may have destroyed the dialog and erased
    // its state. This also catches an EndDialog made during WM_INITDIALOG before any message is
    // taken.
    DialogState* state = FindDialog(dialog);
    if (!state) return -1;
    if (state->ended) return state->result;
    MSG msg;
    if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      // Polling can run other code, so the state is checked again before deciding that nothing can
      // end the dialog.
      if ((state = FindDialog(dialog)) != nullptr && !state->ended && !InputCanCome()) {
        std::fprintf(stderr,
                     "dialog %s: waiting for input that cannot come (no scripted input, no "
                     "interactive display); closed with -1\n",
                     state->name.c_str());
        return -1;
      }
      continue;
    }
    if (msg.message == WM_QUIT) {
      // Taking WM_QUIT cleared the queue's quit flag; setting it again lets the outer loop stop
      // too.
      PostQuitMessage(msg.wParam);
      return -1;
    }
    // Messages for windows outside the dialog come back FALSE and are dispatched here, so the
    // program's other windows keep working.
    if (!IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
}

void PaintBackground(HWND, const SurfaceView& view, const RECT& client) {
  FillView(view, client, GetSysColor(COLOR_WINDOW));
}

// A dialog paints its own background unless its procedure paints; then the class
// brush erases it.
LRESULT DefaultDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintSelf(dialog, PaintBackground);
      return 0;
    // Closing acts as Cancel and leaves the decision to the dialog's procedure. The default
    // handling would destroy the window, and the loop would return -1 instead of a chosen result.
    case WM_CLOSE:
      PressCancel(dialog);
      return 0;
    default:
      return DefWindowProc(dialog, message, wParam, lParam);
  }
}

}  // namespace

// `state` is not used after the procedure returns, because the call may have destroyed the dialog.
// Without a state or a procedure, the message goes straight to the default handling.
LRESULT CALLBACK DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState* state = FindDialog(dialog);
  if (state && state->proc) {
    BOOL handled = state->proc(dialog, message, wParam, lParam);
    if (handled) return ResultIsDirect(message) ? handled : GetWindowLong(dialog, DWL_MSGRESULT);
  }
  return DefaultDialogMessage(dialog, message, wParam, lParam);
}

// Once the entry is gone, ModalLoop returns -1 for this dialog and EndDialog does nothing.
void ForgetDialog(HWND dialog) {
  Dialogs().erase(dialog);
}

bool IsDialog(HWND window) {
  return FindDialog(window) != nullptr;
}

}  // namespace win16::user

using namespace win16::user;

int DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM init) {
  std::string name = Label(templateName);
  const MODULERESOURCE* resource =
      win16::FindModuleResource(instance, templateName, MAKEINTRESOURCE(RT_DIALOG));
  if (!resource) {
    std::fprintf(stderr, "dialog %s: no such template in module 0x%04X\n", name.c_str(), instance);
    return -1;
  }
  DialogTemplate t;
  if (!ParseDialogTemplate(std::span<const BYTE>(resource->data, resource->size), &t)) {
    std::fprintf(stderr, "dialog %s: the template is malformed\n", name.c_str());
    return -1;
  }
  HWND dialog = CreateDialogWindow(instance, t, owner, proc, name);
  if (!dialog) return -1;
  // Only an owner that was enabled is disabled and later restored; one that was already disabled,
  // say by an outer dialog, stays so.
  bool disableOwner = owner && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  InitDialog(dialog, t, init);
  int result = ModalLoop(dialog);
  // The owner is enabled before the dialog goes, so it can already take input when the window
  // disappears.
  if (disableOwner) EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
  return result;
}

int DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
  return DialogBoxParam(instance, templateName, owner, proc, 0);
}

// The window stays alive, so the dialog's procedure can call this and go on using its handle. A
// second call before the loop looks replaces the result.
void EndDialog(HWND dialog, int result) {
  DialogState* state = FindDialog(dialog);
  if (!state) return;
  state->ended = true;
  state->result = result;
  ShowWindow(dialog, SW_HIDE);
}

// TRUE means the message is finished, whether taken as a dialog key or dispatched here, and the
// caller must not dispatch it again.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
  if (!msg || !IsDialog(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChildOf(dialog, msg->hwnd)) return FALSE;
  if (HandleDialogKey(dialog, msg)) return TRUE;
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND button = GetDlgItem(dialog, id);
  if (!button) return FALSE;
  SendMessage(button, BM_SETCHECK, check, 0);
  return TRUE;
}

// A missing button gives 0, the same answer as an unchecked one.
UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  return button ? static_cast<UINT>(SendMessage(button, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessage(item, message, wParam, lParam) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SetWindowText(item, text);
  return TRUE;
}

int GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    // The caller gets an empty string rather than old buffer contents when there is no such item.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  return GetWindowText(item, buffer, size);
}

// Converts in place. The window does not matter because the base units are fixed: 4 across becomes
// 6 pixels and 8 down becomes 13.
void MapDialogRect(HWND, RECT* rect) {
  if (!rect) return;
  rect->left = static_cast<SHORT>(DialogXToPixels(rect->left));
  rect->right = static_cast<SHORT>(DialogXToPixels(rect->right));
  rect->top = static_cast<SHORT>(DialogYToPixels(rect->top));
  rect->bottom = static_cast<SHORT>(DialogYToPixels(rect->bottom));
}

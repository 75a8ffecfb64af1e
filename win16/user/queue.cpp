// The thread's message queue: sent messages call the window procedure at once, posted
// ones wait in order; a poll of the queue first delivers scripted input that has
// come due and whatever the display has, then answers posted messages, WM_QUIT, and
// last WM_PAINT for a window with an update region. The message observer sees every
// message that reaches a window procedure.
#include <algorithm>
#include <cstdio>
#include <deque>

#include "display/display.h"
#include "testing.h"
#include "user/user.h"
#include "winhost.h"

namespace win16::user {
namespace {

// Beyond this a poster is flooding the queue: PostMessage refuses, as a full Win16
// queue does.
constexpr size_t kQueueLimit = 4096;

struct ScriptedInput {
  long poll = 0;
  bool click = false;
  int controlId = 0;
  UINT virtualKey = 0;
  bool alt = false;
};

struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  long polls = 0;
  std::deque<ScriptedInput> scripted;
  Win16MessageObserverProc observer = nullptr;
  void* observerContext = nullptr;
  Win16PollObserverProc pollObserver = nullptr;
  void* pollContext = nullptr;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool Matches(const MSG& msg, HWND window, UINT first, UINT last) {
  return (window == 0 || msg.hwnd == window) && InRange(msg.message, first, last);
}

bool Enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool front) {
  Queue& q = TheQueue();
  if (q.posted.size() >= kQueueLimit) return false;
  MSG msg{window, message, wParam, lParam, static_cast<DWORD>(q.polls), POINT{}};
  if (front)
    q.posted.push_front(msg);
  else
    q.posted.push_back(msg);
  return true;
}

// The window that keys go to: the focused window of the active window, or the
// active window itself.
HWND KeyTarget() {
  HWND active = GetActiveWindow();
  HWND focus = GetFocus();
  if (focus && (focus == active || IsChildOf(active, focus))) return focus;
  return active;
}

void DeliverScripted(const ScriptedInput& input) {
  if (!input.click) {
    PostKey(input.virtualKey, input.alt);
    return;
  }
  if (!Win16ClickDlgItem(GetActiveWindow(), input.controlId))
    std::fprintf(stderr, "scripted click on item %d: the active window has no such item\n",
                 input.controlId);
}

// One poll: scripted input due now, then the display's.
void Poll() {
  Queue& q = TheQueue();
  if (q.pollObserver) q.pollObserver(q.pollContext);
  ++q.polls;
  while (!q.scripted.empty() && q.scripted.front().poll <= q.polls) {
    ScriptedInput input = q.scripted.front();
    q.scripted.pop_front();
    DeliverScripted(input);
  }
  display::Current().PollInput();
}

bool TakePosted(MSG* msg, HWND window, UINT first, UINT last, bool remove) {
  Queue& q = TheQueue();
  auto it = std::find_if(q.posted.begin(), q.posted.end(),
                         [&](const MSG& m) { return Matches(m, window, first, last); });
  if (it == q.posted.end()) return false;
  *msg = *it;
  if (remove) q.posted.erase(it);
  return true;
}

bool TakeQuit(MSG* msg, HWND window, UINT first, UINT last, bool remove) {
  Queue& q = TheQueue();
  if (!q.quit || window != 0 || !InRange(WM_QUIT, first, last)) return false;
  *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(q.polls), POINT{}};
  if (remove) q.quit = false;
  return true;
}

bool TakePaint(MSG* msg, HWND window, UINT first, UINT last) {
  if (!InRange(WM_PAINT, first, last)) return false;
  HWND target = FindWindowToPaint(window);
  if (!target) return false;
  *msg = MSG{target, WM_PAINT, 0, 0, static_cast<DWORD>(TheQueue().polls), POINT{}};
  return true;
}

// The character a key makes, as TranslateMessage gives it; 0 for none.
BYTE CharacterOf(UINT virtualKey) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<BYTE>(virtualKey - 'A' + 'a');
  if (virtualKey >= '0' && virtualKey <= '9') return static_cast<BYTE>(virtualKey);
  switch (virtualKey) {
    case VK_SPACE:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_TAB:
    case VK_BACK:
      return static_cast<BYTE>(virtualKey);
    default:
      return 0;
  }
}

// Input for `input.poll` polls from now, after what is already due then.
void Schedule(ScriptedInput input) {
  Queue& q = TheQueue();
  input.poll += q.polls;
  auto at = std::upper_bound(
      q.scripted.begin(), q.scripted.end(), input,
      [](const ScriptedInput& a, const ScriptedInput& b) { return a.poll < b.poll; });
  q.scripted.insert(at, input);
}

LRESULT Deliver(Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool posted) {
  HWND handle = window.handle;
  WNDPROC proc = window.proc;
  if (Win16MessageObserverProc observer = TheQueue().observer) {
    const Win16MessageEvent event{handle, window.windowClass->name.c_str(), message, wParam, lParam,
                                  posted};
    observer(TheQueue().observerContext, &event);
  }
  return proc(handle, message, wParam, lParam);
}

}  // namespace

void PurgeMessages(HWND window) {
  auto& posted = TheQueue().posted;
  posted.erase(
      std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
      posted.end());
}

bool InputCanCome() {
  return Win16HasScheduledInput() || display::Current().WaitForInput();
}

// Both messages or neither, so a full queue never leaves a button held down.
bool PostClick(HWND control) {
  if (TheQueue().posted.size() + 2 > kQueueLimit) return false;
  RECT client;
  GetClientRect(control, &client);
  LPARAM centre = MAKELPARAM(client.right / 2, client.bottom / 2);
  constexpr WPARAM kLeftButton = 0x0001;  // MK_LBUTTON
  return Enqueue(control, WM_LBUTTONDOWN, kLeftButton, centre, false) &&
         Enqueue(control, WM_LBUTTONUP, 0, centre, false);
}

void PostKey(UINT virtualKey, bool alt) {
  HWND target = KeyTarget();
  if (!target) {
    std::fprintf(stderr, "scripted key 0x%02X: no active window\n", virtualKey);
    return;
  }
  LPARAM flags = alt ? KF_ALTDOWN_LPARAM : 0;
  constexpr LPARAM kReleased = 0xC0000000;  // previous state down, transition up
  Enqueue(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(virtualKey), flags | 1,
          false);
  Enqueue(target, alt ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(virtualKey),
          flags | kReleased | 1, false);
}

}  // namespace win16::user

namespace win16::display {
void PostKeyInput(UINT virtualKey, bool alt) {
  user::PostKey(virtualKey, alt);
}
void PostClickInput(HWND control) {
  user::PostClick(control);
}
}  // namespace win16::display

using namespace win16::user;

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FindWindow(window);
  return w ? Deliver(*w, message, wParam, lParam, false) : 0;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !FindWindow(window)) return FALSE;
  return Enqueue(window, message, wParam, lParam, false);
}

void PostQuitMessage(int exitCode) {
  Queue& q = TheQueue();
  q.quit = true;
  q.quitCode = exitCode;
}

BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  if (!msg) return FALSE;
  Poll();
  bool take = (remove & PM_REMOVE) != 0;
  return TakePosted(msg, window, first, last, take) || TakeQuit(msg, window, first, last, take) ||
         TakePaint(msg, window, first, last);
}

BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
  if (!msg) return -1;
  for (;;) {
    if (PeekMessage(msg, window, first, last, PM_REMOVE)) return msg->message != WM_QUIT;
    if (!InputCanCome()) return -1;
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  BYTE c = CharacterOf(msg->wParam);
  if (c == 0) return FALSE;
  UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  return Enqueue(msg->hwnd, message, c, msg->lParam, true);
}

// A window procedure that leaves WM_PAINT without validating would be asked again at
// every poll; the window is validated after it, so a pump cannot spin on it.
LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  Window* w = FindWindow(msg->hwnd);
  if (!w) return 0;
  LRESULT result = Deliver(*w, msg->message, msg->wParam, msg->lParam, true);
  if (msg->message == WM_PAINT) ValidateAll(msg->hwnd);
  return result;
}

BOOL Win16ClickDlgItem(HWND dialog, int id) {
  HWND control = dialog ? GetDlgItem(dialog, id) : 0;
  return control && PostClick(control);
}

void Win16ScheduleClick(long poll, int controlId) {
  Schedule(ScriptedInput{std::max(poll, 1L), true, controlId, 0, false});
}

void Win16ScheduleKey(long poll, UINT virtualKey, bool alt) {
  Schedule(ScriptedInput{std::max(poll, 1L), false, 0, virtualKey, alt});
}

long Win16PollCount() {
  return TheQueue().polls;
}

void Win16ClearScheduledInput() {
  TheQueue().scripted.clear();
}

bool Win16HasScheduledInput() {
  return !TheQueue().scripted.empty();
}

void Win16SetMessageObserverProc(Win16MessageObserverProc proc, void* context) {
  TheQueue().observer = proc;
  TheQueue().observerContext = proc ? context : nullptr;
}

void Win16SetPollObserverProc(Win16PollObserverProc proc, void* context) {
  TheQueue().pollObserver = proc;
  TheQueue().pollContext = proc ? context : nullptr;
}

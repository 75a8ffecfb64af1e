/*
 * Turns what happens during one call into the filter into calls of the caller's callbacks. The
 * constructor hands the platform an observer and a message box procedure with this object as their
 * context, so messages arrive in MessageSeen and boxes in AnswerBox; calls of the host's I/O
 * procedure reach the same object through g_current. A progress callback that returns non-zero
 * ends in a queued click on Cancel, not in an immediate stop. The display outlives the object and
 * changes only when ShowOn gets another descriptor.
 */
#include "events.h"

#include <unistd.h>
#include <winhost.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "api.h"
#include "dialog_clicks.h"
#include "filter_module.h"

namespace {

constexpr UINT kStatusBarSetPos = WM_USER + 1;
constexpr int kCancelButton = 2;

FilterEvents* g_current = nullptr;
// A depth, not a flag, so a scope inside another does not clear the mark when it ends. It is kept
// per thread, so a callback on one thread does not mark the others.
thread_local int t_callbacks = 0;
int g_displayFd = -1;

// One line per box: line breaks inside the text are written as "\n".
std::string OneLine(const char* text) {
  std::string out = "box ";
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n')
      out += "\\n";
    else if (*p != '\r')
      out += *p;
  }
  return out;
}

// Win16 long parameters are 32 bits; anything wider is an address, which differs
// from run to run. A live global block's address is written as its handle.
void TraceMessage(const FilterEvents& events, const Win16MessageEvent& event) {
  char lParam[32];
  DWORD offset = 0;
  const HGLOBAL block = Win16FindBlock(reinterpret_cast<const void*>(event.lParam), &offset);
  // Only the address of a block's first byte is written as a handle; one further inside the block
  // goes on to the range test below.
  if (block && offset == 0)
    std::snprintf(lParam, sizeof lParam, "block:%u", block);
  else if (event.lParam > INT32_MAX || event.lParam < INT32_MIN)
    std::snprintf(lParam, sizeof lParam, "ptr");
  else
    std::snprintf(lParam, sizeof lParam, "%" PRIdPTR, event.lParam);
  char line[256];
  std::snprintf(line, sizeof line, "msg %s %u %u %s", event.className ? event.className : "?",
                event.message, event.wParam, lParam);
  events.Trace(line);
}

// After a failed switch g_displayFd is -1, not the descriptor asked for, so the next call with
// that terminal tries again and AnswerBox does not count on a terminal.
void ShowOn(int terminalFd) {
  if (terminalFd == g_displayFd) return;
  bool shown = terminalFd >= 0 && Win16SetDisplay(WIN16_DISPLAY_TERMINAL, terminalFd);
  if (!shown) Win16SetDisplay(WIN16_DISPLAY_HEADLESS, STDERR_FILENO);
  g_displayFd = shown ? terminalFd : -1;
}

}  // namespace

FilterEvents::FilterEvents(const pcx_options& options) : options_(options) {
  Win16SetScreenDepth(options.screenDepth, 1);
  ShowOn(options.terminalFd);
  g_current = this;
  // Without one of these three options nothing would use the messages, so no observer is
  // installed.
  if (options.trace || options.progress || options.interactivePrefs)
    Win16SetMessageObserverProc(
        [](void* context, const Win16MessageEvent* event) {
          auto* events = static_cast<FilterEvents*>(context);
          if (events->tracing()) TraceMessage(*events, *event);
          events->MessageSeen(*event);
        },
        this);
  Win16SetMessageBoxProc(
      [](void* context, HWND, LPCSTR text, LPCSTR caption, UINT type) {
        return static_cast<FilterEvents*>(context)->AnswerBox(text, caption, type);
      },
      this);
}

FilterEvents::~FilterEvents() {
  Win16SetMessageObserverProc(nullptr, nullptr);
  Win16SetMessageBoxProc(nullptr, nullptr);
  // A click still waiting for a poll would otherwise land in the dialog of a later call.
  DropClicks();
  g_current = nullptr;
}

bool FilterEvents::tracing() const {
  return options_.trace != nullptr;
}

void FilterEvents::Trace(const char* line) const {
  if (!options_.trace) return;
  CallbackScope scope;
  options_.trace(options_.traceContext, line);
}

// The click on Cancel that a person would make, at the next poll of the queue.
void FilterEvents::Cancel() {
  if (clicked_) return;
  // Set before the click is queued: a progress callback that goes on returning non-zero still
  // causes a single click.
  clicked_ = true;
  ClickAtNextPoll(kCancelButton);
}

void FilterEvents::MessageSeen(const Win16MessageEvent& event) {
  // The check box has to be asked while its dialog exists, so it is read when the OK command is
  // seen. A dialog left without OK leaves chosenInvert_ without a value.
  if (options_.interactivePrefs && event.message == WM_COMMAND && event.wParam == kPrefsOk)
    chosenInvert_ = IsDlgButtonChecked(event.window, kInvertCheckBox) != 0;
  if (options_.progress && event.message == kStatusBarSetPos && event.className &&
      std::strcmp(event.className, "Status_Bar") == 0) {
    // The position is the low word read as a signed 16-bit number, then held to 0..100: 65535
    // becomes -1 and is reported as 0, and 150 is reported as 100.
    int percent = static_cast<SHORT>(LOWORD(event.lParam));
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    CallbackScope scope;
    if (options_.progress(options_.progressContext, percent) != 0) {
      cancelled_ = true;
      Cancel();
    }
  }
}

// The caller's answer; without a callback, the terminal's, or else the first button.
int FilterEvents::AnswerBox(const char* text, const char* caption, UINT type) {
  if (tracing()) Trace(OneLine(text).c_str());
  if (options_.messageBox) {
    CallbackScope scope;
    return options_.messageBox(options_.messageBoxContext, text ? text : "", caption, type);
  }
  if (g_displayFd >= 0) return 0;
  return Win16FirstButton(type);
}

CallbackScope::CallbackScope() {
  ++t_callbacks;
}

CallbackScope::~CallbackScope() {
  --t_callbacks;
}

bool InCallback() {
  return t_callbacks > 0;
}

void TraceIO(WORD op, WORD handle, LONG value, LONG result) {
  if (!g_current || !g_current->tracing()) return;
  char line[96];
  std::snprintf(line, sizeof line, "io %u %u %d -> %d", op, handle, value, result);
  g_current->Trace(line);
}

void ReleaseDisplay() {
  ShowOn(-1);
}

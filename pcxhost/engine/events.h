// What a caller sees of the filter while it works: the trace lines, the progress
// bar's positions, a cancel asked by the progress callback, message boxes, and the
// display on which the filter's dialogs are drawn.
#pragma once

#include <windows.h>
#include <winhost.h>

#include <optional>

#include "pcxhost.h"

struct pcx_options;

// Installed for one call into the filter (a preferences dialog or an import), under
// the platform lock; the destructor removes what it installed.
class FilterEvents {
 public:
  explicit FilterEvents(const pcx_options& options);
  ~FilterEvents();
  FilterEvents(const FilterEvents&) = delete;
  FilterEvents& operator=(const FilterEvents&) = delete;

  bool cancelled() const { return cancelled_; }
  // The inversion chosen in an interactive preferences dialog that was confirmed.
  std::optional<bool> chosenInvert() const { return chosenInvert_; }

  bool tracing() const;
  void Trace(const char* line) const;
  void MessageSeen(const Win16MessageEvent& event);
  int AnswerBox(const char* text, const char* caption, UINT type);

 private:
  void Cancel();

  const pcx_options& options_;
  bool cancelled_ = false;
  bool clicked_ = false;
  std::optional<bool> chosenInvert_;
};

// Marks the calling thread as running a caller's callback while it lives: the library
// refuses to be called from there, where an import of this thread is under way.
class CallbackScope {
 public:
  CallbackScope();
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};
bool InCallback();

// A call of the host's I/O procedure, for the trace of the events installed.
void TraceIO(WORD op, WORD handle, LONG value, LONG result);
// The display back to headless, when a terminal was set for the filter's dialogs.
void ReleaseDisplay();

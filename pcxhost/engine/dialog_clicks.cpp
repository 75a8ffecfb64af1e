/*
 * Queues clicks and feeds them to the active dialog from a poll observer, which is set or removed
 * again after each change to the queue or the watch.
 */
#include "dialog_clicks.h"

#include <windows.h>
#include <winhost.h>

#include <deque>

namespace {

struct Clicks {
  std::deque<int> waiting;
  PollWatch watch = nullptr;
  void* watchContext = nullptr;
};

Clicks& TheClicks() {
  static Clicks clicks;
  return clicks;
}

void OnPoll(void*);

void ObserveWhileWanted() {
  const Clicks& c = TheClicks();
  Win16SetPollObserverProc(c.waiting.empty() && !c.watch ? nullptr : OnPoll, nullptr);
}

void OnPoll(void*) {
  Clicks& c = TheClicks();
  if (!c.waiting.empty()) {
    const int id = c.waiting.front();
    // Removed before the click is made, so a poll during the click cannot make it twice.
    c.waiting.pop_front();
    Win16ClickDlgItem(GetActiveWindow(), id);
  }
  if (c.watch) c.watch(c.watchContext);
  // The last click may be gone, or the watch may have unset itself.
  ObserveWhileWanted();
}

}  // namespace

void ClickAtNextPoll(int id) {
  TheClicks().waiting.push_back(id);
  ObserveWhileWanted();
}

void DropClicks() {
  TheClicks().waiting.clear();
  ObserveWhileWanted();
}

void SetPollWatch(PollWatch watch, void* context) {
  Clicks& c = TheClicks();
  c.watch = watch;
  c.watchContext = watch ? context : nullptr;
  ObserveWhileWanted();
}

// Windows, classes and the message queue: posting order, sending, peeking, quitting,
// painting, scripted input at its poll, the observer, extra bytes and live counts.
#include <gtest/gtest.h>
#include <testing.h>
#include <windows.h>
#include <winhost.h>

#include <vector>

namespace {

// Serves purely as an owner for the classes; no module is loaded under this handle here.
constexpr HINSTANCE kInstance = 0x1234;
constexpr const char kClassName[] = "QueueTestClass";

struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Filled by RecordingProc for whichever window of the class gets the message, so tests with
// several windows tell them apart by Seen::window.
std::vector<Seen> g_seen;
// The answer to WM_CREATE: 0 lets the creation go on and -1 makes CreateWindow fail.
LRESULT g_createResult = 0;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The filter keeps out messages such as WM_CREATE that the system sends by itself, so that tests
  // can count exact entries.
  if (message >= WM_USER || message == WM_PAINT || message == WM_CHAR || message == WM_KEYDOWN ||
      message == WM_KEYUP || message == WM_DESTROY)
    g_seen.push_back(Seen{window, message, wParam, lParam});
  if (message == WM_CREATE) return g_createResult;
  // A value that DefWindowProc would not give, so a test can see that the result of SendMessage
  // comes from this procedure.
  if (message == WM_USER + 100) return 4242;
  // Recorded messages go on to the default handling as well; without it WM_PAINT would not
  // validate the window and texts would not be kept.
  return DefWindowProc(window, message, wParam, lParam);
}

class QueueTest : public testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_createResult = 0;
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    // Room for two LONGs, at offsets 0 and 4; ExtraBytesHoldValuesWithinTheirSize relies on this
    // size.
    wc.cbWndExtra = 8;
    wc.hInstance = kInstance;
    wc.lpszClassName = kClassName;
    ASSERT_NE(RegisterClass(&wc), 0);
    window_ = CreateWindow(kClassName, "top", WS_POPUP, 0, 0, 40, 30, 0, 0, kInstance, nullptr);
    ASSERT_NE(window_, 0);
    // Cleared a second time to drop whatever the creation of the window itself recorded.
    g_seen.clear();
  }

  void TearDown() override {
    Win16ClearScheduledInput();
    Win16SetMessageObserver(nullptr);
    Win16SetPollObserverProc(nullptr, nullptr);
    // Some tests have destroyed the window already, so this may be a dead handle. The window has
    // to be gone before UnregisterClass, which refuses a class in use.
    DestroyWindow(window_);
    Drain();
    EXPECT_TRUE(UnregisterClass(kClassName, kInstance));
    EXPECT_EQ(Win16GetLiveCounts().windows, 0);
  }

  // Dispatches what it removes, because WM_PAINT keeps coming back until a window procedure has
  // validated the window; dropping it would make this loop endless.
  static void Drain() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }

  HWND window_ = 0;
};

TEST_F(QueueTest, PostedMessagesComeInOrderAndSentOnesAtOnce) {
  // Posting just queues, so the procedure has seen nothing yet. The message sent next overtakes
  // the three and brings its result straight back.
  for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(window_, WM_USER + 1, i, 0));
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(SendMessage(window_, WM_USER + 100, 7, 8), 4242);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].wParam, 7);
  g_seen.clear();
  MSG msg;
  for (WPARAM i = 1; i <= 3; ++i) {
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window_);
    EXPECT_EQ(msg.wParam, i);
    DispatchMessage(&msg);
  }
  EXPECT_EQ(g_seen.size(), 3u);
  // Shows that the sent message left no copy in the queue.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, PeekFiltersAndNoRemove) {
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  PostMessage(window_, WM_USER + 1, 1, 0);
  PostMessage(window_, WM_USER + 2, 2, 0);
  // PM_NOREMOVE leaves the message queued, so the same filter finds it once more below and then no
  // longer. The filter also passes over WM_USER + 1, which was posted earlier.
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&msg, 0, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  HWND other = CreateWindow(kClassName, "", WS_POPUP, 0, 0, 1, 1, 0, 0, kInstance, nullptr);
  EXPECT_FALSE(PeekMessage(&msg, other, 0, 0, PM_REMOVE));
  // The first message is still there after the filtered calls, as neither the message range nor
  // the other window matched it.
  ASSERT_TRUE(PeekMessage(&msg, window_, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1);
  DestroyWindow(other);
}

TEST_F(QueueTest, MessagesOfADestroyedWindowGoWithIt) {
  HWND other = CreateWindow(kClassName, "", WS_POPUP, 0, 0, 1, 1, 0, 0, kInstance, nullptr);
  // Still queued when its window is destroyed, so the empty queue below shows that destruction
  // removed it.
  PostMessage(other, WM_USER + 1, 0, 0);
  DestroyWindow(other);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessage(other, WM_USER + 1, 0, 0));
  // A dead window gives 0, not the 4242 that RecordingProc would have returned.
  EXPECT_EQ(SendMessage(other, WM_USER + 100, 0, 0), 0);
}

TEST_F(QueueTest, QuitComesAfterPostedMessages) {
  // The quit request is made first and still comes last, since it is not queued among the posted
  // messages.
  PostQuitMessage(3);
  PostMessage(window_, WM_USER + 1, 0, 0);
  MSG msg;
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  // GetMessage returns FALSE for WM_QUIT, which is what ends an ordinary message loop; wParam is
  // the exit code.
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3);
}

TEST_F(QueueTest, GetMessageGivesUpWhenNothingCanCome) {
  MSG msg;
  // With an empty queue, no paint due on the hidden window and no input scheduled, waiting could
  // not end, so the call returns -1 instead of blocking.
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), -1);
}

TEST_F(QueueTest, ScheduledKeyArrivesAtItsPoll) {
  // Showing the window makes it active, which gives the key somewhere to go. Drain then removes
  // the paint that showing causes.
  ShowWindow(window_, SW_SHOWNORMAL);
  Drain();
  g_seen.clear();
  // Polls are counted from the moment of scheduling: the first two PeekMessage calls find nothing
  // and the third gets the key.
  Win16ScheduleKey(3, 'A');
  EXPECT_TRUE(Win16HasScheduledInput());
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(Win16HasScheduledInput());
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(msg.wParam, 'A');
  EXPECT_EQ(msg.hwnd, window_);
  // Puts the WM_CHAR in front of the WM_KEYUP that is still to come. With no Shift the key 'A'
  // gives the character 'a'.
  EXPECT_TRUE(TranslateMessage(&msg));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR)) << "the character comes before the key-up";
  EXPECT_EQ(msg.wParam, 'a');
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYUP));
}

TEST_F(QueueTest, GetMessageWaitsPollByPollForScheduledInput) {
  ShowWindow(window_, SW_SHOWNORMAL);
  Drain();
  // The count runs on through the whole program, so the test compares the difference: a key
  // scheduled 5 polls ahead costs GetMessage exactly 5.
  long before = Win16PollCount();
  Win16ScheduleKey(5, VK_ESCAPE);
  MSG msg;
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(Win16PollCount() - before, 5);
}

TEST_F(QueueTest, PaintComesWhenTheQueueIsEmptyAndOnlyUntilValidated) {
  // Showing leaves the whole window to be painted, yet the message posted afterwards comes first.
  ShowWindow(window_, SW_SHOWNORMAL);
  PostMessage(window_, WM_USER + 1, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  // PM_REMOVE does not use up a WM_PAINT, since it stands for the invalid region and not for a
  // queue entry. Dispatching it validates the window through DefWindowProc.
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "not validated yet";
  DispatchMessage(&msg);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  InvalidateRect(window_, nullptr, FALSE);
  UpdateWindow(window_);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "UpdateWindow painted it";
}

TEST_F(QueueTest, ObserverSeesSentAndDispatchedMessages) {
  std::vector<Win16MessageEvent> events;
  // The filter leaves out system messages, so that exactly the two events made here are counted.
  Win16SetMessageObserver([&](const Win16MessageEvent& e) {
    if (e.message >= WM_USER) events.push_back(e);
  });
  SendMessage(window_, WM_USER + 5, 1, 2);
  PostMessage(window_, WM_USER + 6, 3, 4);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  DispatchMessage(&msg);
  ASSERT_EQ(events.size(), 2u);
  // The sent message is reported as not posted. The posted one is reported once, when it is
  // dispatched, not a second time for being queued.
  EXPECT_EQ(events[0].window, window_);
  EXPECT_STREQ(events[0].className, kClassName);
  EXPECT_EQ(events[0].message, static_cast<UINT>(WM_USER + 5));
  EXPECT_FALSE(events[0].posted);
  EXPECT_EQ(events[1].lParam, 4);
  EXPECT_TRUE(events[1].posted);
}

TEST_F(QueueTest, ThePollObserverRunsAtEveryPollBeforeThePollLooksAtTheQueue) {
  ShowWindow(window_, SW_SHOWNORMAL);
  Drain();
  // The callback has no captures, as it has to convert to a plain function pointer, so its state
  // travels through the context pointer.
  struct Watch {
    HWND window;
    int polls = 0;
    bool scheduledWaiting = false;
  } watch{window_};
  Win16SetPollObserverProc(
      [](void* context) {
        auto* w = static_cast<Watch*>(context);
        // Noted at the first poll, the one that delivers the key. The flag is true only if the
        // observer runs before the input is taken off the schedule.
        if (++w->polls == 1) w->scheduledWaiting = Win16HasScheduledInput();
        if (w->polls == 2) PostMessage(w->window, WM_USER + 7, 0, 0);
      },
      &watch);
  Win16ScheduleKey(1, 'A');
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_TRUE(watch.scheduledWaiting) << "the observer runs before the scripted input comes";
  // The range leaves out the WM_KEYUP still waiting, so the result has to be the message that the
  // observer posted in this very poll.
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER, WM_USER + 100, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7)) << "what it posts is taken at once";
  EXPECT_EQ(watch.polls, 2);
  Drain();
  const int polled = watch.polls;
  // A null procedure switches the observer off even with a context given; the count staying the
  // same after one more poll shows it.
  Win16SetPollObserverProc(nullptr, &watch);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(watch.polls, polled);
}

TEST_F(QueueTest, ExtraBytesHoldValuesWithinTheirSize) {
  EXPECT_EQ(SetWindowLong(window_, 0, 0x12345678), 0);
  EXPECT_EQ(GetWindowLong(window_, 0), 0x12345678);
  // The LONG is stored low word first, so the word at offset 2 is the high half of 0x12345678.
  EXPECT_EQ(GetWindowWord(window_, 2), 0x1234);
  EXPECT_EQ(SetWindowLong(window_, 4, -1), 0);
  EXPECT_EQ(GetWindowLong(window_, 4), -1);
  // A LONG takes four bytes, so with 8 extra bytes 4 is the last offset that fits; 5 would reach
  // one byte too far. A refused write returns 0, and so does the read.
  for (int offset : {5, 8, -1, 100}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(SetWindowLong(window_, offset, 1), 0);
    EXPECT_EQ(GetWindowLong(window_, offset), 0);
  }
  EXPECT_EQ(GetWindowLong(0, 0), 0);
}

TEST_F(QueueTest, ClassesAreRegisteredOncePerInstanceAndKeptWhileInUse) {
  WNDCLASS wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.hInstance = kInstance;
  wc.lpszClassName = "queuetestclass";
  EXPECT_EQ(RegisterClass(&wc), 0) << "names are case-blind";
  EXPECT_FALSE(UnregisterClass(kClassName, kInstance)) << "a window of it is alive";
  EXPECT_FALSE(UnregisterClass(kClassName, kInstance + 1));
  // The class belongs to kInstance, so the same name looked up from another instance is not found.
  EXPECT_EQ(CreateWindow(kClassName, "", WS_POPUP, 0, 0, 1, 1, 0, 0, kInstance + 1, nullptr), 0)
      << "another instance's local class";
  char name[32];
  // The result is the length without the terminator, 14 here, while sizeof counts the terminator
  // too. The name comes back as it was registered, not in the spelling of the failed attempt.
  EXPECT_EQ(GetClassName(window_, name, sizeof name), static_cast<int>(sizeof kClassName - 1));
  EXPECT_STREQ(name, kClassName);
}

TEST_F(QueueTest, CreationFailsCleanly) {
  g_createResult = -1;
  EXPECT_EQ(CreateWindow(kClassName, "", WS_POPUP, 0, 0, 1, 1, 0, 0, kInstance, nullptr), 0);
  // A window refused in WM_CREATE is still told of its destruction, so a procedure can release
  // there what it had set up.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_DESTROY));
  // Reset so that the failures below come from their own causes and not from WM_CREATE.
  g_createResult = 0;
  Win16FailAllocation(1);
  EXPECT_EQ(CreateWindow(kClassName, "", WS_POPUP, 0, 0, 1, 1, 0, 0, kInstance, nullptr), 0);
  Win16ResetFaults();
  EXPECT_EQ(CreateWindow(kClassName, "", WS_CHILD, 0, 0, 1, 1, 0, 0, kInstance, nullptr), 0)
      << "a child needs a parent";
  EXPECT_EQ(CreateWindow("NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, 0, 0, kInstance, nullptr), 0);
  // The one window left is window_: none of the four failed creations leaves a window behind.
  EXPECT_EQ(Win16GetLiveCounts().windows, 1);
}

TEST_F(QueueTest, DestroyingAWindowDestroysItsChildrenAndOwnedWindows) {
  // For a child window the menu argument is its id, 7 here and 8 for the grandchild.
  HWND child = CreateWindow(kClassName, "", WS_CHILD, 1, 1, 5, 5, window_, 7, kInstance, nullptr);
  HWND grandchild =
      CreateWindow(kClassName, "", WS_CHILD, 1, 1, 2, 2, child, 8, kInstance, nullptr);
  HWND owned = CreateWindow(kClassName, "", WS_POPUP, 0, 0, 1, 1, window_, 0, kInstance, nullptr);
  EXPECT_EQ(GetParent(child), window_);
  // For a popup GetParent answers the owner, so the owned window gives window_ as well although it
  // is no child.
  EXPECT_EQ(GetParent(owned), window_);
  EXPECT_EQ(GetDlgItem(window_, 7), child);
  EXPECT_EQ(GetDlgItem(window_, 8), 0) << "only direct children";
  EXPECT_EQ(Win16GetLiveCounts().windows, 4);
  DestroyWindow(window_);
  for (HWND w : {window_, child, grandchild, owned}) EXPECT_FALSE(IsWindow(w));
  std::vector<HWND> destroyed;
  for (const Seen& s : g_seen)
    if (s.message == WM_DESTROY) destroyed.push_back(s.window);
  // Owned windows go first, then the window itself, then its children from the top down, so a
  // parent gets WM_DESTROY while its children still exist.
  EXPECT_EQ(destroyed, (std::vector<HWND>{owned, window_, child, grandchild}));
  EXPECT_EQ(Win16GetLiveCounts().windows, 0);
}

TEST_F(QueueTest, EnablingShowingAndFocusing) {
  HWND child = CreateWindow(kClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, window_, 1,
                            kInstance, nullptr);
  EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";
  // ShowWindow returns whether the window was visible before, hence FALSE here and TRUE at the
  // later SW_HIDE.
  EXPECT_FALSE(ShowWindow(window_, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(GetActiveWindow(), window_);
  SetFocus(child);
  EXPECT_EQ(GetFocus(), child);
  // EnableWindow returns whether the window was disabled before, not whether the call succeeded.
  EXPECT_FALSE(EnableWindow(child, FALSE)) << "it was enabled";
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_EQ(GetFocus(), 0) << "a disabled window loses the focus";
  EXPECT_TRUE(EnableWindow(child, TRUE)) << "it was disabled";
  EXPECT_TRUE(ShowWindow(window_, SW_HIDE));
  EXPECT_EQ(GetActiveWindow(), 0);
}

TEST_F(QueueTest, WindowTextAndRectangles) {
  HWND child =
      CreateWindow(kClassName, "label", WS_CHILD, 3, 4, 10, 6, window_, 1, kInstance, nullptr);
  char text[4];
  // The buffer of 4 takes three characters and the terminator, so "label" is cut to "lab" and the
  // count is 3.
  EXPECT_EQ(GetWindowText(child, text, sizeof text), 3);
  EXPECT_STREQ(text, "lab");
  SetWindowText(child, "x");
  EXPECT_EQ(SendMessage(child, WM_GETTEXTLENGTH, 0, 0), 1);
  RECT r;
  GetClientRect(child, &r);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 10, 6}));
  GetWindowRect(child, &r);
  // The parent stands at 0, 0, so the child's place in it, 3, 4, is also its place on the screen;
  // the size 10 by 6 gives the right and bottom edges.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{3, 4, 13, 10}));
  int width, height, stride;
  const BYTE* top = Win16GetWindowPixels(window_, &width, &height, &stride);
  const BYTE* pixels = Win16GetWindowPixels(child, &width, &height, &stride);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 10);
  EXPECT_EQ(height, 6);
  // A child has no surface of its own but points into its top-level window's, so the stride is
  // that of the 40-pixel-wide parent, 120 bytes. The child's first pixel lies 4 * 120 + 3 * 3 =
  // 489 bytes in.
  EXPECT_EQ(stride, 40 * 3);
  EXPECT_EQ(pixels, top + 4 * stride + 3 * 3);
}

COLORREF PixelAt(HWND window, int x, int y) {
  int width, height, stride;
  const BYTE* p = Win16GetWindowPixels(window, &width, &height, &stride) + y * stride + x * 3;
  // The bytes of a pixel are stored blue first, so red is the third one.
  return RGB(p[2], p[1], p[0]);
}

TEST_F(QueueTest, PaintingErasesWithTheClassBrushWithinTheUpdateRegion) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = kInstance;
  // A class may give a system colour as its brush by adding 1 to the index, which keeps index 0
  // apart from no brush.
  wc.hbrBackground = COLOR_BTNFACE + 1;
  wc.lpszClassName = "Painted";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND painted =
      CreateWindow("Painted", "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 10, 0, 0, kInstance, nullptr);
  HWND child = CreateWindow("Painted", "", WS_CHILD | WS_VISIBLE, 10, 0, 10, 10, painted, 1,
                            kInstance, nullptr);
  UpdateWindow(painted);
  EXPECT_EQ(PixelAt(painted, 0, 0), RGB(192, 192, 192));
  EXPECT_EQ(PixelAt(child, 9, 9), RGB(192, 192, 192));
  HDC dc = GetDC(painted);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 20, 10};
  // Drawing through the parent's device context also covers the child, which lies from x 10 on, so
  // the whole surface is red before the partial repaint.
  FillRect(dc, &all, red);
  DeleteObject(red);
  EXPECT_EQ(ReleaseDC(painted, dc), 1);
  // Right and bottom are exclusive: pixel 2, 2 is inside and gets the brush colour back, while 4,
  // 4 is just outside and stays red.
  RECT part{2, 2, 4, 4};
  InvalidateRect(painted, &part, TRUE);
  PAINTSTRUCT ps;
  ASSERT_NE(BeginPaint(painted, &ps), 0);
  EXPECT_EQ(
      (std::vector<int>{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom}),
      (std::vector<int>{2, 2, 4, 4}));
  EXPECT_FALSE(ps.fErase) << "the class brush erased it";
  EndPaint(painted, &ps);
  EXPECT_EQ(PixelAt(painted, 2, 2), RGB(192, 192, 192));
  EXPECT_EQ(PixelAt(painted, 4, 4), RGB(255, 0, 0)) << "outside the update region";
  EXPECT_EQ(PixelAt(child, 0, 0), RGB(255, 0, 0)) << "the child was not invalidated";
  // The windows have to go before their class can be unregistered.
  DestroyWindow(painted);
  EXPECT_TRUE(UnregisterClass("Painted", kInstance));
  EXPECT_EQ(Win16GetLiveCounts().gdiObjects, 0);
}

TEST_F(QueueTest, TheScreenDeviceContextAnswersTheScreenDepth) {
  Win16SetScreenDepth(8, 1);
  HDC screen = GetDC(0);
  ASSERT_NE(screen, 0);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
  EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
  EXPECT_EQ(ReleaseDC(0, screen), 1);
  // The depth is a setting for the whole process, so it is put back after the test.
  Win16SetScreenDepth(24, 1);
  EXPECT_EQ(Win16GetLiveCounts().gdiObjects, 0);
}

}  // namespace

// The "Status_Bar" control: its messages, their clamping and results, and its
// painting checked on the pixels of its window.
#include "statusbar/statusbar.h"

#include <gtest/gtest.h>
#include <testing.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "support/stage_fixture.h"

namespace pcxtest {
namespace {

constexpr HINSTANCE kInstance = 0x1234;
constexpr char kParentClass[] = "StatusBarTestParent";
constexpr COLORREF kFrame = RGB(0, 0, 0);
// Fill and rest are blue and yellow, apart from each other, from the black frame and from the
// white background, so the colour of a pixel tells which part was painted there.
constexpr COLORREF kFill = RGB(0, 0, 255);
constexpr COLORREF kRest = RGB(255, 255, 0);
constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kPen = RGB(0, 0, 0);

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

// The control is expected to draw its frame in the window text colour, its fill in the caption
// colour and the rest in the window colour. These are system colours, so they are set before the
// paint under test and put back by ~Bar.
void SetBarColors(COLORREF fill, COLORREF rest) {
  const int indices[] = {COLOR_WINDOWTEXT, COLOR_ACTIVECAPTION, COLOR_WINDOW};
  const COLORREF colors[] = {kFrame, fill, rest};
  SetSysColors(3, indices, colors);
}

// A bar of the given client size in a top-level window of its own; the class is
// registered for the object's lifetime.
class Bar {
 public:
  // The child lies at 4, 4 in a borderless parent 8 pixels larger each way, so 4 pixels of the
  // parent stay free on each side and nothing of the bar is cut off.
  Bar(int width, int height) {
    WNDCLASS parent{};
    parent.lpfnWndProc = ParentProc;
    parent.hInstance = kInstance;
    parent.hbrBackground = GetStockObject(WHITE_BRUSH);
    parent.lpszClassName = kParentClass;
    EXPECT_NE(RegisterClass(&parent), 0);
    EXPECT_NE(RegisterStatusBarClass(kInstance), 0);
    parent_ = CreateWindow(kParentClass, "", WS_POPUP | WS_VISIBLE, 0, 0, width + 8, height + 8, 0,
                           0, kInstance, nullptr);
    bar_ = CreateWindow("Status_Bar", "", WS_CHILD | WS_VISIBLE, 4, 4, width, height, parent_, 420,
                        kInstance, nullptr);
    EXPECT_NE(bar_, 0);
  }
  // Destroying the parent destroys the child with it. Both must go before their classes are
  // unregistered, which fails while a window of the class exists. The system colours outlive the
  // windows and would otherwise reach the next test.
  ~Bar() {
    DestroyWindow(parent_);
    EXPECT_TRUE(UnregisterStatusBarClass(kInstance));
    UnregisterClass(kParentClass, kInstance);
    Win16ResetSysColors();
  }

  HWND window() const { return bar_; }
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(bar_, message, wParam, lParam);
  }
  // The low word of the window's long at offset 0 is the handle of the record's block. The record
  // is copied while the block is locked, so the caller can compare it after the lock is given
  // back.
  STATUSBARINFO Info() {
    STATUSBARINFO* info = LockStatusBarInfo(bar_);
    STATUSBARINFO copy = *info;
    GlobalUnlock(LOWORD(GetWindowLong(bar_, 0)));
    return copy;
  }
  // Pixels are three bytes each, blue first, in rows `stride` bytes apart. Outside the window the
  // result is 0xFFFFFFFF, which no RGB value equals because RGB leaves the top byte zero, so a
  // wrong coordinate cannot match an expected colour.
  COLORREF Pixel(int x, int y) const {
    int width = 0, height = 0, stride = 0;
    const BYTE* pixels = Win16GetWindowPixels(bar_, &width, &height, &stride);
    if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
    const BYTE* p = pixels + y * stride + x * 3;
    return RGB(p[2], p[1], p[0]);
  }
  // The first column of [from, to) on row y whose colour is not `color`, or -1.
  int FirstOther(int y, int from, int to, COLORREF color) const {
    for (int x = from; x < to; ++x)
      if (Pixel(x, y) != color) return x;
    return -1;
  }

 private:
  HWND parent_ = 0;
  HWND bar_ = 0;
};

bool SameInfo(const STATUSBARINFO& a, const STATUSBARINFO& b) {
  return a.rangeMin == b.rangeMin && a.rangeMax == b.rangeMax && a.pos == b.pos &&
         a.ticks == b.ticks;
}

// Gives the fields in the order of the braces in the test tables, so a failure can be held against
// the expected record directly.
std::string Describe(const STATUSBARINFO& i) {
  return std::string("{")
      .append(std::to_string(i.rangeMin))
      .append(", ")
      .append(std::to_string(i.rangeMax))
      .append(", ")
      .append(std::to_string(i.pos))
      .append(", ")
      .append(std::to_string(i.ticks))
      .append("}");
}

// The steps run on one bar, each from the record the step before left, so their order matters. A
// position message returns the old position, a range message the old ends as low and high word, a
// tick message the old count. A refused message returns 0 and leaves the record alone.
TEST(StatusBar, MessagesClampAndReturnThePreviousState) {
  struct Step {
    const char* name;
    UINT message;
    // A position of -5 travels as the low word 0xFFFB under a zero high word and must be read back
    // as a signed 16-bit value; taken as 65531 it would clamp to 100 instead of 0.
    LPARAM lParam;
    LRESULT result;
    STATUSBARINFO after;
  };
  // In the wrapping step 32767 + 1 is 32768, which is -32768 in 16 bits. The sum wraps before it
  // is clamped, so the position lands on the lower end; a sum clamped at full width would have
  // stayed at 32767.
  const Step steps[] = {
      {"the default record: every position becomes rangeMin",
       STATUSBAR_SETPOS,
       50,
       0,
       {100, 0, 100, 0}},
      {"adding to it too", STATUSBAR_ADDPOS, MAKELPARAM(-30, 0), 100, {100, 0, 100, 0}},
      {"upper end below lower end refused",
       STATUSBAR_SETRANGE,
       MAKELPARAM(10, 5),
       0,
       {100, 0, 100, 0}},
      {"range 0 to 100",
       STATUSBAR_SETRANGE,
       MAKELPARAM(0, 100),
       MAKELRESULT(100, 0),
       {0, 100, 100, 0}},
      {"150 clamped to 100", STATUSBAR_SETPOS, 150, 100, {0, 100, 100, 0}},
      {"-5 clamped to 0", STATUSBAR_SETPOS, MAKELPARAM(-5, 0), 100, {0, 100, 0, 0}},
      {"position 10", STATUSBAR_SETPOS, 10, 0, {0, 100, 10, 0}},
      {"range 20 to 80 moves the position",
       STATUSBAR_SETRANGE,
       MAKELPARAM(20, 80),
       MAKELRESULT(0, 100),
       {20, 80, 20, 0}},
      {"add 25", STATUSBAR_ADDPOS, 25, 20, {20, 80, 45, 0}},
      {"add -50 clamped", STATUSBAR_ADDPOS, MAKELPARAM(-50, 0), 45, {20, 80, 20, 0}},
      {"negative ticks refused", STATUSBAR_SETTICKS, MAKELPARAM(-1, 0), 0, {20, 80, 20, 0}},
      {"3 ticks", STATUSBAR_SETTICKS, 3, 0, {20, 80, 20, 3}},
      {"5 ticks", STATUSBAR_SETTICKS, 5, 3, {20, 80, 20, 5}},
      {"the widest range",
       STATUSBAR_SETRANGE,
       MAKELPARAM(-32768, 32767),
       MAKELRESULT(20, 80),
       {-32768, 32767, 20, 5}},
      {"32767", STATUSBAR_SETPOS, 32767, 20, {-32768, 32767, 32767, 5}},
      {"adding wraps in 16 bits", STATUSBAR_ADDPOS, 1, 32767, {-32768, 32767, -32768, 5}},
      {"the previous position sign-extended", STATUSBAR_SETPOS, 0, -32768, {-32768, 32767, 0, 5}},
      {"both ends equal",
       STATUSBAR_SETRANGE,
       MAKELPARAM(7, 7),
       MAKELRESULT(static_cast<WORD>(-32768), 32767),
       {7, 7, 7, 5}},
  };
  Bar bar(60, 12);
  EXPECT_TRUE(SameInfo(bar.Info(), defaultStatusBarInfo));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(bar.Send(s.message, 0, s.lParam), s.result);
    EXPECT_TRUE(SameInfo(bar.Info(), s.after)) << Describe(bar.Info());
  }
  EXPECT_EQ(bar.Send(WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

TEST(StatusBar, SendersPackTheirParameters) {
  Bar bar(60, 12);
  EXPECT_EQ(StatusBarSetTicks(bar.window(), 3, FALSE), 0);
  // The old range returned is the default one, 100 to 0. The default position 0 lies within -10 to
  // 10 and stays, which is why the next call returns 0.
  EXPECT_EQ(StatusBarSetRange(bar.window(), -10, 10, TRUE), MAKELRESULT(100, 0));
  EXPECT_EQ(StatusBarSetPos(bar.window(), -4, TRUE), 0);
  EXPECT_TRUE(SameInfo(bar.Info(), STATUSBARINFO{-10, 10, -4, 3})) << Describe(bar.Info());
}

TEST(StatusBar, UnlockableRecordChangesNothing) {
  Bar bar(60, 12);
  StatusBarSetRange(bar.window(), 0, 100, FALSE);
  const UINT messages[] = {STATUSBAR_SETPOS, STATUSBAR_SETRANGE, STATUSBAR_SETTICKS,
                           STATUSBAR_ADDPOS};
  for (UINT message : messages) {
    SCOPED_TRACE(message);
    Win16FailLock(1);
    // The low word 5 serves as position, tick count and amount to add, and 5, 50 as a range, so
    // each message would change the record if it could lock it.
    EXPECT_EQ(bar.Send(message, TRUE, MAKELPARAM(5, 50)), 0);
    // Info locks the record as well, so the fault is disarmed before it is called.
    Win16ResetFaults();
    EXPECT_TRUE(SameInfo(bar.Info(), STATUSBARINFO{0, 100, 0, 0}));
  }
}

TEST(StatusBar, WithoutMemoryForItsRecordTheWindowIsNotCreated) {
  Win16LiveCounts before = Win16GetLiveCounts();
  ASSERT_NE(RegisterStatusBarClass(kInstance), 0);
  auto create = [] {
    return CreateWindow("Status_Bar", "", WS_POPUP, 0, 0, 40, 10, 0, 0, kInstance, nullptr);
  };
  // A first creation counts its allocations, and the count is also the number of the last one. The
  // counter starts again before the second creation, so that failing this number hits the same
  // allocation.
  Win16ResetFaults();
  HWND made = create();
  // The record's block is the last allocation of a creation, in WM_CREATE.
  long last = Win16AllocationCount();
  DestroyWindow(made);
  Win16ResetFaults();
  Win16FailAllocation(last);
  EXPECT_EQ(create(), 0);
  Win16ResetFaults();
  EXPECT_TRUE(UnregisterStatusBarClass(kInstance));
  // The counts date from before the class was registered, so it has to be unregistered before they
  // are compared.
  EXPECT_EQ(LeakReport(before), "");
}

// A change asks for a paint of its own only when its sender says so, and only new
// ticks erase the background; a paint tells the parent first, as a static control does.
TEST(StatusBar, RepaintsAtOnceOnlyWhenAskedAndTellsItsParent) {
  Bar bar(60, 12);
  HWND parent = GetParent(bar.window());
  SendMessage(bar.window(), WM_PAINT, 0, 0);  // what its creation left to paint
  std::vector<Win16MessageEvent> seen;
  Win16SetMessageObserver([&](const Win16MessageEvent& e) {
    if (e.message == WM_PAINT || e.message == WM_ERASEBKGND || e.message == WM_CTLCOLOR)
      seen.push_back(e);
  });
  const UINT messages[] = {STATUSBAR_SETPOS, STATUSBAR_SETRANGE, STATUSBAR_SETTICKS,
                           STATUSBAR_ADDPOS};
  for (UINT message : messages) {
    SCOPED_TRACE(message);
    seen.clear();
    // One parameter suits all four messages: its low word 1 is a position, a tick count or an
    // amount to add, and 1, 90 is a range with its ends in order, so none is refused.
    bar.Send(message, FALSE, MAKELPARAM(1, 90));
    EXPECT_TRUE(seen.empty()) << "painted without being asked";
    bar.Send(message, TRUE, MAKELPARAM(2, 80));
    const bool erases = message == STATUSBAR_SETTICKS;
    // The erasing happens within the paint, so its message comes after WM_PAINT and before the
    // parent is asked for colours, which is the last event either way.
    ASSERT_EQ(seen.size(), erases ? 3u : 2u);
    EXPECT_EQ(seen[0].window, bar.window());
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(seen[0].wParam, 0);
    EXPECT_EQ(seen[0].lParam, 0);
    EXPECT_FALSE(seen[0].posted);
    if (erases) {
      EXPECT_EQ(seen[1].window, bar.window());
      EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_ERASEBKGND));
    }
    const Win16MessageEvent& color = seen.back();
    EXPECT_EQ(color.window, parent);
    EXPECT_EQ(color.message, static_cast<UINT>(WM_CTLCOLOR));
    EXPECT_NE(color.wParam, 0) << "the paint DC";
    EXPECT_EQ(color.lParam, MAKELPARAM(bar.window(), CTLCOLOR_STATIC));
  }
  // The observer holds a reference to `seen`, which is destroyed before `bar`. Destroying the
  // bar's windows sends messages, so the observer has to go first.
  Win16SetMessageObserver(nullptr);
}

// A bar 102 pixels wide and 20 high: inset 2, the frame from row 2 to 17, the bar
// inside it columns 1 to 100 (100 pixels) and rows 3 to 16.
TEST(StatusBar, FillSplitsTheBarAtThePosition) {
  struct Case {
    const char* name;
    SHORT lower, upper, pos;
    int fillEnd;    // first column after the fill
    int restStart;  // first column of the rest
  };
  // The fill takes 100 * (pos - lower) / (upper - lower) pixels from column 1. For -150 in -200 to
  // -100 that is 100 * 50 / 100 = 50, columns 1 to 50; column 51 is the split and the rest starts
  // at 52. Equal ends would divide by zero and count as an empty fill.
  const Case cases[] = {{"half", 0, 100, 50, 51, 52},
                        {"empty", 0, 100, 0, 1, 2},
                        {"full", 0, 100, 100, 101, 102},
                        {"both ends equal: an empty fill", 50, 50, 50, 1, 2},
                        {"a negative range", -200, -100, -150, 51, 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bar bar(102, 20);
    SetBarColors(kFill, kRest);
    // The range must not paint yet. With the position still 0 it would colour the rest from column
    // 2 on, and the split column, which a paint leaves as it was, would then show that colour
    // instead of the background.
    StatusBarSetRange(bar.window(), c.lower, c.upper, FALSE);
    StatusBarSetPos(bar.window(), c.pos, TRUE);
    for (int y : {3, 10, 16}) {
      SCOPED_TRACE(y);
      EXPECT_EQ(bar.Pixel(0, y), kFrame);
      EXPECT_EQ(bar.FirstOther(y, 1, c.fillEnd, kFill), -1);
      // A full bar would have its split at column 101, which is the frame, so there is no split
      // column to check.
      if (c.fillEnd < 101) {
        EXPECT_EQ(bar.Pixel(c.fillEnd, y), kBackground) << "the split column";
      }
      EXPECT_EQ(bar.FirstOther(y, c.restStart, 101, kRest), -1);
      EXPECT_EQ(bar.Pixel(101, y), kFrame);
    }
    EXPECT_EQ(bar.FirstOther(2, 0, 102, kFrame), -1);
    EXPECT_EQ(bar.FirstOther(17, 0, 102, kFrame), -1);
    EXPECT_EQ(bar.FirstOther(1, 0, 102, kBackground), -1);
    EXPECT_EQ(bar.FirstOther(18, 0, 102, kBackground), -1);
  }
}

TEST(StatusBar, BeforeItsRangeIsSetTheDefaultRecordShows) {
  Bar bar(102, 20);
  SetBarColors(kFill, kRest);
  SendMessage(bar.window(), WM_PAINT, 0, 0);
  // The default record puts 0 in a range from 100 to 0: (0 - 100) / (0 - 100) is 1, so all 100
  // columns are filled.
  EXPECT_EQ(bar.FirstOther(10, 1, 101, kFill), -1) << "position 0 of 100..0 fills the bar";
  // With the lower end at 100, position 0 is clamped to 100, which is the start of the range. The
  // fill shrinks to nothing and column 1 becomes the split, still blue from the paint before.
  bar.Send(STATUSBAR_SETPOS, TRUE, 0);
  EXPECT_EQ(bar.FirstOther(10, 2, 101, kRest), -1) << "position 100: the fill is empty";
  EXPECT_EQ(bar.Pixel(1, 10), kFill) << "the split column keeps what it showed";
}

TEST(StatusBar, TicksStandInTheMarginsAboveAndBelowTheFrame) {
  Bar bar(120, 20);
  StatusBarSetTicks(bar.window(), 3, FALSE);
  StatusBarSetRange(bar.window(), 0, 100, TRUE);
  for (int x = 0; x < 120; ++x) {
    SCOPED_TRACE(x);
    // Three ticks cut the width into four equal parts: 120 / 4 = 30, so they stand at 30, 60 and
    // 90. At height 20 the inset is 2, which makes rows 0, 1, 18 and 19 the margins.
    COLORREF margin = (x == 30 || x == 60 || x == 90) ? kPen : kBackground;
    for (int y : {0, 1, 18, 19}) EXPECT_EQ(bar.Pixel(x, y), margin) << y;
  }
}

TEST(StatusBar, InsetOfShortBars) {
  struct Case {
    int height;
    int frameTop;
    int frameBottom;  // last row of the frame
  };
  // The inset is a tenth of the height rounded down, but at least 1 from height 3 on: 30 gives 3,
  // 19 gives 1, 2 gives 0. The last frame row is height - 1 - inset, so 30 gives 26, and at height
  // 3 both edges share row 1.
  const Case cases[] = {{30, 3, 26}, {20, 2, 17}, {19, 1, 17}, {10, 1, 8},
                        {3, 1, 1},   {2, 0, 1},   {1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Bar bar(40, c.height);
    StatusBarSetTicks(bar.window(), 1, FALSE);
    StatusBarSetRange(bar.window(), 0, 100, TRUE);
    EXPECT_EQ(bar.FirstOther(c.frameTop, 0, 40, kFrame), -1);
    EXPECT_EQ(bar.FirstOther(c.frameBottom, 0, 40, kFrame), -1);
    // The single tick stands at column 40 / 2 = 20, so column 5 shows the bare margin.
    for (int y = 0; y < c.frameTop; ++y) EXPECT_EQ(bar.Pixel(5, y), kBackground);
    for (int y = c.frameBottom + 1; y < c.height; ++y) EXPECT_EQ(bar.Pixel(5, y), kBackground);
  }
}

TEST(StatusBar, BarColorsFallBackWhenCaptionAndWindowAgree) {
  struct Case {
    const char* name;
    int screenBits;
    COLORREF caption, window;
    COLORREF fill, rest;
  };
  // The complement of 10, 20, 30 is 245, 235, 225. On 16 colours the grey 128 has the complement
  // 127, whose nearest colour is the same grey again, so only black on white keeps the two parts
  // apart.
  const Case cases[] = {
      {"distinct", 24, RGB(0, 0, 128), RGB(255, 255, 255), RGB(0, 0, 128), RGB(255, 255, 255)},
      {"equal: the complement", 24, RGB(10, 20, 30), RGB(10, 20, 30), RGB(245, 235, 225),
       RGB(10, 20, 30)},
      {"equal: the complement's nearest colour on 16 colours", 4, RGB(255, 255, 255),
       RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255)},
      {"equal, and so is the nearest colour: black on white", 4, RGB(128, 128, 128),
       RGB(128, 128, 128), RGB(0, 0, 0), RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Win16SetScreenDepth(c.screenBits, 1);
    const int indices[] = {COLOR_ACTIVECAPTION, COLOR_WINDOW};
    const COLORREF colors[] = {c.caption, c.window};
    SetSysColors(2, indices, colors);
    HDC dc = GetDC(0);
    // The start value 1 is no expected colour, so an output left unwritten fails the comparison.
    COLORREF fill = 1, rest = 1;
    GetBarColors(dc, &fill, &rest);
    ReleaseDC(0, dc);
    EXPECT_EQ(fill, c.fill);
    EXPECT_EQ(rest, c.rest);
  }
  // No Bar is involved here whose destructor would reset the colours, so the test puts back both
  // the depth and the colours itself.
  Win16SetScreenDepth(24, 1);
  Win16ResetSysColors();
}

}  // namespace
}  // namespace pcxtest

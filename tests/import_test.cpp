// A whole import inside the progress dialog: the progress values, a cancel at every
// pump with what each releases, and every allocation and every lock failing in turn.
#include "import/import.h"

#include <gtest/gtest.h>
#include <testing.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "statusbar/statusbar.h"
#include "support/pcx_builder.h"
#include "support/scripted_host.h"

namespace pcxtest {
namespace {

constexpr WORD kDialogFailed = 0xFFFF;  // DialogBoxParam's -1, as IMPORTGR returns it

Bytes Rgb768() {
  Bytes rgb(768);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<BYTE>(i * 7);
  return rgb;
}

// One plane of 8 bits, version 5 with its palette: a ramp across each line.
Bytes Picture8(int width, int height) {
  PcxBuilder builder(Layout(5, 1, 8, width, height));
  Bytes line(builder.LineLength());
  for (int y = 0; y < height; ++y) {
    for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<BYTE>(x / 8 + y);
    builder.Line(line);
  }
  return builder.Palette(12, Rgb768()).Build();
}

// Three planes of 8 bits, version 5: a few colours in stripes.
Bytes Picture24(int width, int height) {
  PcxBuilder builder(Layout(5, 3, 8, width, height));
  Bytes line(builder.LineLength());
  WORD plane = builder.header().bytesPerLine;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int stripe = (x / 16 + y) % 4;
      line[x] = static_cast<BYTE>(stripe * 80);
      line[plane + x] = static_cast<BYTE>(255 - stripe * 60);
      line[2 * plane + x] = static_cast<BYTE>(stripe & 1 ? 200 : 30);
    }
    builder.Line(line);
  }
  return builder.Build();
}

// Four planes of one bit, version 5.
Bytes Picture4Planes(int width, int height) {
  PcxBuilder builder(Layout(5, 4, 1, width, height));
  Bytes line(builder.LineLength());
  for (int y = 0; y < height; ++y) {
    for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<BYTE>(0x35 * (x + y));
    builder.Line(line);
  }
  return builder.Build();
}

TEST(Progress, ValuesTheBarReceives) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<WORD> progress;
  };
  const Case cases[] = {
      {"640 x 480 of 8 bits: 40 bands of 12 rows",
       Picture8(640, 480),
       {1,  2,  3,  4,  6,  8,  11, 13, 15, 18, 20, 22, 25, 27, 29, 32, 34, 36, 39, 41, 43, 46,
        48, 51, 53, 55, 58, 60, 62, 65, 67, 69, 72, 74, 76, 79, 81, 83, 86, 88, 90, 93, 95, 99}},
      {"a picture of one band", Picture8(16, 4), {1, 2, 3, 4, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportOutcome out = RunScriptedImport(c.file, {});
    EXPECT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.progress, c.progress);
    EXPECT_EQ(out.leaks, "");
  }
}

std::vector<WORD> Ops(const std::vector<HostCall>& calls) {
  std::vector<WORD> ops;
  for (const HostCall& c : calls) ops.push_back(c.op);
  return ops;
}

// A 24-bit picture 640 pixels wide in bands of 3 rows, reduced to 8 bits on a
// screen of 8 bits, so that the colour map exists from the colour table on. Its
// pumps, in order: the driver's first; after reports 1, 2 and 3; the picture
// builder's after report 4; one per band (the first band sends no report of its
// own, the others 35 and 66); the driver's after 99. A click processed by a pump is
// noticed at the next report and ends the import at the pump after it.
TEST(Cancel, AtEveryPump) {
  struct Case {
    const char* name;
    int afterReports;
    long poll;
    WORD result;
    std::vector<WORD> progress;
    const char* reached;  // how far the import read the file
  };
  const Case cases[] = {
      {"first pump: cleanup level 1", 0, 1, FILTER_ABORTED, {1}, "opened"},
      {"after 1: level 2 after the header", 1, 1, FILTER_ABORTED, {1, 2}, "header"},
      {"after 2: level 2 after the colour table", 2, 1, FILTER_ABORTED, {1, 2, 3}, "colours"},
      {"after 3: the picture builder's first pump", 3, 1, FILTER_ABORTED, {1, 2, 3, 4}, "colours"},
      {"after 4: noticed at the second band", 4, 1, FILTER_ABORTED, {1, 2, 3, 4, 35}, "bands"},
      {"the first band's pump", 4, 2, FILTER_ABORTED, {1, 2, 3, 4, 35}, "bands"},
      {"the second band's pump", 5, 1, FILTER_ABORTED, {1, 2, 3, 4, 35, 66}, "bands"},
      {"the last band's pump: the finished picture discarded",
       6,
       1,
       FILTER_ABORTED,
       {1, 2, 3, 4, 35, 66, 99},
       "bands"},
      {"the pump after 99: no effect", 7, 1, FILTER_OK, {1, 2, 3, 4, 35, 66, 99}, "bands"},
  };
  const std::vector<WORD> opened = {HIO_OPEN, HIO_CLOSE};
  const std::vector<WORD> header = {HIO_OPEN, HIO_READ,     HIO_SEEK_END,
                                    HIO_READ, HIO_SEEK_SET, HIO_CLOSE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.source = Source::HostIO;
    script.screenDepth = 8;
    script.cancelAfterReports = c.afterReports;
    script.cancelPoll = c.poll;
    ImportOutcome out = RunScriptedImport(Picture24(640, 9), script);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.progress, c.progress);
    EXPECT_EQ(out.pict.hMetaFile != 0, c.result == FILTER_OK);
    EXPECT_EQ(out.leaks, "") << "source, DIB header block, colour map and metafile released";
    std::vector<WORD> ops = Ops(out.hostCalls);
    std::string reached = c.reached;
    if (reached == "opened") {
      EXPECT_EQ(ops, opened);
    } else if (reached == "header") {
      EXPECT_EQ(ops, header);
    } else {
      // The colour reduction's pass: rewound to 128 before and after it.
      ASSERT_GT(ops.size(), header.size());
      int rewinds = 0;
      for (const HostCall& call : out.hostCalls) rewinds += call.op == HIO_SEEK_SET;
      EXPECT_EQ(rewinds, 3);
      EXPECT_EQ(ops.back(), HIO_CLOSE);
    }
  }
}

TEST(Cancel, EscapeInTheProgressDialogPressesCancel) {
  ImportScript script;
  script.cancelAfterReports = 0;
  script.cancelWithEscape = true;
  ImportOutcome out = RunScriptedImport(Picture8(64, 40), script);
  EXPECT_EQ(out.result, FILTER_ABORTED);
  EXPECT_EQ(out.progress, (std::vector<WORD>{1}));
  EXPECT_EQ(out.pict.hMetaFile, 0);
  EXPECT_EQ(out.leaks, "");
}

// A message as a window received it.
struct Event {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Event&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{" << e.message << ", " << e.wParam << ", " << e.lParam << "}";
  }
};

// The progress dialog's procedure, seen from the messages it gets and sends: the bar
// set up with 3 ticks and a range of 0 to 100, the start posted with the block,
// every report moving the bar; commands of other ids than Cancel change nothing.
TEST(ProgressDialog, ItsProcedureSetsUpTheBarAndIgnoresOtherCommands) {
  Win16LiveCounts before = Win16GetLiveCounts();
  std::vector<Event> bar;
  std::vector<Event> dialog;
  WORD result = 0;
  {
    TemporaryFile file(Picture8(16, 4));
    LoadedFilter filter;
    ASSERT_TRUE(filter.ready());
    HGLOBAL handle = 0;
    ASSERT_EQ(filter.getFilterInfo(0, 0, &handle, 0), 2);
    FileSpec fileSpec{};
    std::snprintf(fileSpec.path, sizeof fileSpec.path, "%s", file.path().c_str());
    PictInfo pict{};
    Win16SetMessageObserver([&](const Win16MessageEvent& e) {
      if (e.className && std::string(e.className) == "Status_Bar" &&
          (e.message == STATUSBAR_SETTICKS || e.message == STATUSBAR_SETRANGE ||
           e.message == STATUSBAR_SETPOS))
        bar.push_back({e.message, e.wParam, e.lParam});
      if (e.message == WM_INITDIALOG || e.message == WM_FILTER_START ||
          e.message == WM_FILTER_PROGRESS || e.message == WM_COMMAND)
        // WM_INITDIALOG's word parameter is the control that gets the focus.
        dialog.push_back({e.message, e.message == WM_INITDIALOG ? WPARAM{0} : e.wParam, e.lParam});
      if (e.message == WM_FILTER_START) {
        PostMessage(e.window, WM_COMMAND, IDOK, 0);
        PostMessage(e.window, WM_COMMAND, IDC_STATUS_BAR, 0);
      }
    });
    result = filter.importGr(0, &fileSpec, &pict, handle);
    Win16SetMessageObserver(nullptr);
    if (pict.hMetaFile) DeleteMetaFile(pict.hMetaFile);
    GlobalFree(handle);
  }
  EXPECT_EQ(LeakReport(before), "");
  EXPECT_EQ(result, FILTER_OK) << "commands of other ids do not cancel";
  ASSERT_FALSE(dialog.empty());
  const LPARAM block = dialog.front().lParam;
  EXPECT_NE(block, 0);
  EXPECT_EQ(dialog, (std::vector<Event>{{WM_INITDIALOG, 0, block},
                                        {WM_FILTER_START, 0, block},
                                        {WM_COMMAND, IDOK, 0},
                                        {WM_COMMAND, IDC_STATUS_BAR, 0},
                                        {WM_FILTER_PROGRESS, 1, block},
                                        {WM_FILTER_PROGRESS, 2, block},
                                        {WM_FILTER_PROGRESS, 3, block},
                                        {WM_FILTER_PROGRESS, 4, block},
                                        {WM_FILTER_PROGRESS, 99, block}}));
  std::vector<Event> expectedBar = {{STATUSBAR_SETTICKS, FALSE, 3},
                                    {STATUSBAR_SETRANGE, TRUE, MAKELPARAM(0, 100)}};
  for (WORD value : {1, 2, 3, 4, 99}) expectedBar.push_back({STATUSBAR_SETPOS, TRUE, value});
  EXPECT_EQ(bar, expectedBar);
}

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 5) ++*reinterpret_cast<int*>(lParam);
  return DefWindowProc(window, message, wParam, lParam);
}

TEST(PumpMessages, DrainsTheQueueUnlessCancelled) {
  auto block = std::make_unique<FilterBlock>();
  *block = FilterBlock{};
  WNDCLASS wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = 0x4321;
  wc.lpszClassName = "PumpTestWindow";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND window = CreateWindow("PumpTestWindow", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0x4321, nullptr);
  int delivered = 0;
  for (int i = 0; i < 3; ++i)
    PostMessage(window, WM_USER + 5, 0, reinterpret_cast<LPARAM>(&delivered));

  block->cancelled = 1;
  long polls = Win16PollCount();
  EXPECT_EQ(PumpMessages(*block), 1);
  EXPECT_EQ(Win16PollCount(), polls) << "a cancelled import does not look at the queue";
  EXPECT_EQ(delivered, 0);

  block->cancelled = 0;
  EXPECT_EQ(PumpMessages(*block), 0);
  EXPECT_EQ(delivered, 3);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(PumpMessages(*block), 0) << "an empty queue";
  DestroyWindow(window);
  UnregisterClass("PumpTestWindow", 0x4321);
}

// Every run with a fault ends with one of the results memory failures have, a
// picture only with 0, and nothing left alive; the runs show the fault's own result.
void Sweep(const char* name, const Bytes& file, const ImportScript& script, Fault fault) {
  SCOPED_TRACE(name);
  const bool locks = fault == Fault::Lock;
  const std::set<WORD> documented =
      locks ? std::set<WORD>{FILTER_OK, FILTER_MEM_FAIL, FILTER_MEM_FULL, kDialogFailed}
            : std::set<WORD>{FILTER_OK, FILTER_MEM_FULL, kDialogFailed};
  std::set<WORD> seen;
  const ImportOutcome clean = SweepFaults(file, script, fault, [&](const ImportOutcome& out) {
    ASSERT_TRUE(out.loaded);
    EXPECT_TRUE(documented.count(out.result)) << out.result;
    EXPECT_EQ(out.pict.hMetaFile != 0, out.result == FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    seen.insert(out.result);
  });
  EXPECT_EQ(clean.result, FILTER_OK);
  EXPECT_EQ(clean.leaks, "");
  EXPECT_TRUE(seen.count(locks ? FILTER_MEM_FAIL : FILTER_MEM_FULL));
}

TEST(Faults, EveryAllocationAndEveryLockFailingInTurn) {
  struct Case {
    const char* name;
    Bytes file;
    int screenDepth;
    LONG reduction;
  };
  const Case cases[] = {
      {"8 bits with a palette, reduced by 2", Picture8(40, 30), 8, MAKELONG(2, 1)},
      {"24 bits reduced to 8", Picture24(40, 12), 8, 0},
      {"24 bits, reduced by 4", Picture24(40, 12), 24, MAKELONG(4, 1)},
      {"4 planes", Picture4Planes(40, 30), 24, 0},
  };
  for (const Case& c : cases) {
    ImportScript script;
    script.screenDepth = c.screenDepth;
    script.reduction = c.reduction;
    script.prefs = Prefs::ConfirmInverted;
    Sweep(c.name, c.file, script, Fault::Allocation);
    Sweep(c.name, c.file, script, Fault::Lock);
  }
}

// Under a budget on global memory, an import that needs more ends as one that runs
// out of memory does, and one that needs no more than it makes the same picture.
TEST(Faults, AGlobalBudgetBelowWhatTheImportHoldsEndsWithMemFull) {
  struct Case {
    const char* name;
    Bytes file;
    int screenDepth;
  };
  const Case cases[] = {
      {"8 bits with a palette", Picture8(640, 480), 24},
      {"24 bits reduced to 8", Picture24(400, 300), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.screenDepth = c.screenDepth;
    ImportOutcome free = RunScriptedImport(c.file, script);
    ASSERT_EQ(free.result, FILTER_OK);
    script.globalBudget = free.globalPeak;
    ImportOutcome enough = RunScriptedImport(c.file, script);
    EXPECT_EQ(enough.result, FILTER_OK);
    EXPECT_EQ(enough.metafile, free.metafile);
    script.globalBudget = free.globalPeak - 1;
    ImportOutcome under = RunScriptedImport(c.file, script);
    EXPECT_EQ(under.result, FILTER_MEM_FULL);
    EXPECT_EQ(under.pict.hMetaFile, 0);
    EXPECT_EQ(under.leaks, "");
  }
}

}  // namespace
}  // namespace pcxtest

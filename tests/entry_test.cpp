// The entry points: the working block and its defaults, the host's extensions, the
// preferences dialog, IMPORTGR's protocol with the host's records and I/O, and the
// module itself (exports, load and unload).
#include "filter/entry.h"

#include <gtest/gtest.h>
#include <testing.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/pcx_builder.h"
#include "support/scripted_host.h"
#include "support/stage_fixture.h"

namespace pcxtest {
namespace {

// The block tests only store and compare this address; no import here runs with it. If it were
// called, its -1 would read as a failed open.
LONG FakeHostIO(WORD, WORD, LONG, void*) {
  return -1;
}

// A block from GETFILTERINFO of the test's own copy of the filter, locked for
// inspection and freed with the object.
class Block {
 public:
  // GETFILTERINFO answers 2 on success and stores the new handle in handle_. The check is an
  // EXPECT because a constructor cannot use gtest's ASSERT macros, so after a failure the test
  // goes on with whatever handle_ holds.
  Block() { EXPECT_EQ(GETFILTERINFO(0, 0, &handle_, 0), 2); }
  ~Block() { GlobalFree(handle_); }
  HGLOBAL handle() const { return handle_; }
  // Gives out the handle variable itself, so that a test can pass its address to GETFILTERINFO
  // again and see whether the handle in it was replaced.
  HGLOBAL& cell() { return handle_; }
  // A copy of the block as it stands.
  FilterBlock Fields() const {
    FilterBlock copy;
    // The copy is taken between lock and unlock, so callers never keep a pointer into the global
    // block. It uses one GlobalLock, which matters when a test has a lock fault armed.
    std::memcpy(&copy, GlobalLock(handle_), sizeof copy);
    GlobalUnlock(handle_);
    return copy;
  }
  template <typename F>
  void Edit(F edit) {
    // The reference is good only during the callback, since the block is unlocked right after it.
    // Like Fields, this uses up one GlobalLock.
    edit(*static_cast<FilterBlock*>(GlobalLock(handle_)));
    GlobalUnlock(handle_);
  }

 private:
  // Has to start at 0: that is what makes GETFILTERINFO allocate. A handle already in the cell is
  // taken as an existing block and reset in place.
  HGLOBAL handle_ = 0;
};

// An 8-bit version-5 picture of 16 x 4 with its palette, 300 dpi.
Bytes SmallPicture(WORD hDpi = 300) {
  PcxHeaderFields h = Layout(5, 1, 8, 16, 4);
  h.hDpi = hDpi;
  PcxBuilder builder(h);
  // Row y is one flat value, y * 16, so the four rows hold 0, 16, 32 and 48.
  for (int y = 0; y < 4; ++y) builder.Line(Bytes(16, static_cast<BYTE>(y * 16)));
  Bytes rgb(768);
  // Builds a grey ramp in which entry n is (n, n, n): bytes 48 to 50 all become 16, the colour of
  // index 16.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<BYTE>(i / 3);
  return builder.Palette(12, rgb).Build();
}

TEST(GETFILTERINFO, NewBlockHoldsTheDefaults) {
  // Counted before the inner scope, so that the block's destructor has run by the time LeakReport
  // compares.
  Win16LiveCounts before = Win16GetLiveCounts();
  {
    Block block;
    FilterBlock b = block.Fields();
    EXPECT_EQ(b.reduceNum, 1);
    EXPECT_EQ(b.reduceDen, 1);
    EXPECT_EQ(b.useHostIO, 0);
    EXPECT_EQ(b.invertColors, 0);
    EXPECT_EQ(b.cancelled, 0);
    EXPECT_EQ(b.hostIO, nullptr);
    EXPECT_EQ(b.lpColorMap, nullptr);
  }
  EXPECT_EQ(LeakReport(before), "");
}

TEST(GETFILTERINFO, ExistingBlockGetsItsDefaultsBackAndKeepsTheRest) {
  Block block;
  // Each field gets a value other than its default, so a field that GETFILTERINFO skips shows up.
  // Edit writes straight into the block, which is why 7/8 gets in although FILTEREXTENSION accepts
  // only a numerator of 1.
  block.Edit([](FilterBlock& b) {
    b.reduceNum = 7;
    b.reduceDen = 8;
    b.useHostIO = 1;
    b.invertColors = 1;
    b.cancelled = 1;
    b.hostIO = FakeHostIO;
  });
  // The handle alone could not show that the block was reused, because one freed and allocated
  // again might come back under the same number. The unchanged allocation count settles it.
  long allocations = Win16AllocationCount();
  HGLOBAL handle = block.handle();
  EXPECT_EQ(GETFILTERINFO(0, 0, &block.cell(), 0), 2);
  EXPECT_EQ(block.handle(), handle);
  EXPECT_EQ(Win16AllocationCount(), allocations);
  FilterBlock b = block.Fields();
  EXPECT_EQ(b.reduceNum, 1);
  EXPECT_EQ(b.reduceDen, 1);
  EXPECT_EQ(b.useHostIO, 0);
  EXPECT_EQ(b.invertColors, 0);
  // cancelled and hostIO survive the reset. A cancelled preferences dialog therefore still stops
  // the import after another GETFILTERINFO.
  EXPECT_EQ(b.cancelled, 1);
  EXPECT_EQ(b.hostIO, FakeHostIO);
}

TEST(GETFILTERINFO, FailuresReturnZeroAndLeaveNothingBehind) {
  Win16LiveCounts before = Win16GetLiveCounts();
  HGLOBAL cell = 0;
  // Makes the next allocation fail, once. The later call gets past its allocation and then meets
  // the lock fault, so the two failure paths are tested one after the other with the same empty
  // cell.
  Win16FailAllocation(1);
  EXPECT_EQ(GETFILTERINFO(0, 0, &cell, 0), 0);
  EXPECT_EQ(cell, 0);
  Win16FailLock(1);
  EXPECT_EQ(GETFILTERINFO(0, 0, &cell, 0), 0);
  EXPECT_EQ(cell, 0) << "a new block that cannot be locked is not handed out";
  // Compared before the second part makes its own Block, which would count as live.
  EXPECT_EQ(LeakReport(before), "");
  Win16ResetFaults();

  Block block;
  block.Edit([](FilterBlock& b) { b.reduceDen = 4; });
  // Armed after Edit, which locks the block too and would take the fault. GETFILTERINFO then uses
  // it up, so the Fields call below can lock normally.
  Win16FailLock(1);
  EXPECT_EQ(GETFILTERINFO(0, 0, &block.cell(), 0), 0);
  EXPECT_NE(block.handle(), 0) << "the host's block stays the host's";
  EXPECT_EQ(block.Fields().reduceDen, 4);
  Win16ResetFaults();
}

TEST(FILTEREXTENSION, ReductionAcceptsOneOverOneTwoFourOrEight) {
  struct Case {
    WORD numerator;
    WORD denominator;
    bool accepted;
  };
  // Fractions are not brought to lowest terms: 2/2 and 2/4 are refused although they equal 1/1 and
  // 1/2. The numerator must be 1 and the denominator 1, 2, 4 or 8.
  const Case cases[] = {{1, 1, true},  {1, 2, true},   {1, 4, true},  {1, 8, true},  {1, 3, false},
                        {1, 0, false}, {1, 16, false}, {2, 2, false}, {0, 1, false}, {2, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    Block block;
    // Starts from 1/2 instead of the default 1/1, so a refused request that reset the block to its
    // defaults would be noticed.
    block.Edit([](FilterBlock& b) { b.reduceDen = 2; });
    // The denominator travels in the low word and the numerator in the high word, so 1/4 is
    // 0x00010004. An accepted request returns that same value and a refused one returns 0.
    LPARAM value = MAKELPARAM(c.denominator, c.numerator);
    EXPECT_EQ(FILTEREXTENSION(block.handle(), FX_SETREDUCTION, 0, value),
              c.accepted ? static_cast<LONG>(value) : 0);
    FilterBlock b = block.Fields();
    EXPECT_EQ(b.reduceDen, c.accepted ? c.denominator : 2);
    EXPECT_EQ(b.reduceNum, 1);
  }
}

// GETFILTERINFO turns useHostIO off but leaves the procedure's address in hostIO. A host that
// wants its own I/O must therefore send FX_SETIOPROC after GETFILTERINFO, not before it.
TEST(FILTEREXTENSION, HostIOStaysOnUntilTheNextGETFILTERINFO) {
  Block block;
  EXPECT_EQ(FILTEREXTENSION(block.handle(), FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(FakeHostIO)),
            1);
  EXPECT_EQ(block.Fields().useHostIO, 1);
  EXPECT_EQ(block.Fields().hostIO, FakeHostIO);
  EXPECT_EQ(GETFILTERINFO(0, 0, &block.cell(), 0), 2);
  EXPECT_EQ(block.Fields().useHostIO, 0);
  EXPECT_EQ(block.Fields().hostIO, FakeHostIO);
}

TEST(FILTEREXTENSION, OtherSelectorsAndFailedLocksChangeNothing) {
  Block block;
  const FilterBlock original = block.Fields();
  // The parameter is a valid reduction, 1/2, so the 0 that comes back is due to the selector and
  // not to the value.
  for (WORD selector : {0, 1, 255, 257, 511, 513, 1024}) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(FILTEREXTENSION(block.handle(), selector, 0, MAKELPARAM(2, 1)), 0);
  }
  Win16FailLock(1);
  EXPECT_EQ(FILTEREXTENSION(block.handle(), FX_SETREDUCTION, 0, MAKELPARAM(2, 1)), 0);
  // Armed again because the call before used up the first fault.
  Win16FailLock(1);
  EXPECT_EQ(FILTEREXTENSION(block.handle(), FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(FakeHostIO)),
            0);
  Win16ResetFaults();
  EXPECT_EQ(FILTEREXTENSION(0, FX_SETREDUCTION, 0, MAKELPARAM(2, 1)), 0);
  FilterBlock now = block.Fields();
  // Compares the whole block, so a stray write to a field that no other check names would show as
  // well.
  EXPECT_EQ(std::memcmp(&now, &original, sizeof now), 0);
}

TEST(IMPORTGR, ZeroOrUnlockableBlock) {
  FileSpec fileSpec{};
  PictInfo pict;
  // Filled with a known byte so that any write by IMPORTGR can be seen. With handle 0 it must
  // return before it touches the structure.
  std::memset(&pict, kUntouched, sizeof pict);
  const PictInfo original = pict;
  EXPECT_EQ(IMPORTGR(0, &fileSpec, &pict, 0), FILTER_MEM_FULL);
  EXPECT_EQ(std::memcmp(&pict, &original, sizeof pict), 0) << "PictInfo untouched";

  Block block;
  Win16FailLock(1);
  EXPECT_EQ(IMPORTGR(0, &fileSpec, &pict, block.handle()), FILTER_MEM_FAIL);
  Win16ResetFaults();
  // Unlike the call with handle 0, this one does write to PictInfo: hMetaFile goes from the fill
  // to 0, so the host does not take leftover bytes for a picture.
  EXPECT_EQ(pict.hMetaFile, 0);
}

// ---- Through the loaded module ----------------------------------------------------

TEST(Module, ExportsItsEightFunctionsByNameAndOrdinal) {
  struct Export {
    const char* name;
    WORD ordinal;
    bool resident;
  };
  // WEP alone is expected to be marked resident. Names and ordinals both count as interface, since
  // a host may look a function up by either.
  const Export exports[] = {{"GETFILTERINFO", 1, false},
                            {"IMPORTGR", 2, false},
                            {"GETFILTERPREF", 3, false},
                            {"FILTEREXTENSION", 4, false},
                            {"WEP", 5, true},
                            {"GETPREFDLGPROC", 6, false},
                            {"FILTERDLGPROC", 7, false},
                            {"STATUSBARWNDPROC", 8, false}};
  Win16LiveCounts before = Win16GetLiveCounts();
  {
    LoadedFilter filter;
    ASSERT_TRUE(filter.ready());
    const MODULEDEFINITION* definition = Win16GetModuleDefinition(filter.instance());
    ASSERT_NE(definition, nullptr);
    EXPECT_STREQ(definition->moduleName, "PCX");
    ASSERT_EQ(definition->exportCount, 8);
    for (const Export& e : exports) {
      SCOPED_TRACE(e.name);
      FARPROC byName = GetProcAddress(filter.instance(), e.name);
      EXPECT_NE(byName, nullptr);
      // Looking up the ordinal must lead to the same address as looking up the name.
      EXPECT_EQ(GetProcAddress(filter.instance(), MAKEINTRESOURCE(e.ordinal)), byName);
      bool listed = false;
      // Searches by name, so the order of the export table does not matter; listed catches a name
      // that is not in it at all.
      for (int i = 0; i < definition->exportCount; ++i) {
        const MODULEEXPORT& x = definition->exports[i];
        if (std::strcmp(x.name, e.name) != 0) continue;
        listed = true;
        EXPECT_EQ(x.ordinal, e.ordinal);
        EXPECT_EQ(x.resident != 0, e.resident);
      }
      EXPECT_TRUE(listed);
    }
    EXPECT_EQ(GetProcAddress(filter.instance(), "LibMain"), nullptr);
  }
  EXPECT_EQ(LeakReport(before), "");
}

// Reads the symbols from the built file with nm, independently of the module definition checked
// above. Comparing whole sets catches a missing export as well as a helper that became visible by
// accident.
TEST(Module, SharedObjectExportsExactlyTheExportTable) {
  std::FILE* pipe = popen("nm -D --defined-only " PCX_MODULE_PATH, "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[256] = {};
    // A line holds an address, a type letter and a name. The address is skipped and not counted by
    // sscanf, so "0000000000001139 T WEP" gives 2 and adds WEP.
    if (std::sscanf(line, "%*s %c %255s", &type, name) == 2) names.insert(name);
  }
  // A failed nm run must end the test here, or its missing output would look like missing exports.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"FILTERDLGPROC", "FILTEREXTENSION", "GETFILTERINFO",
                                          "GETFILTERPREF", "GETPREFDLGPROC", "IMPORTGR",
                                          "STATUSBARWNDPROC", "WEP"}));
}

TEST(Module, LoadRegistersTheStatusBarClassAndUnloadRemovesIt) {
  // Kept outside the inner scope so that the class can still be looked up under the old instance
  // after the module is gone.
  HINSTANCE instance = 0;
  {
    LoadedFilter filter;
    ASSERT_TRUE(filter.ready());
    instance = filter.instance();
    WNDCLASS wc{};
    ASSERT_TRUE(GetClassInfo(instance, "Status_Bar", &wc));
    // The casts change only the pointer's type, so that the window procedure can be compared with
    // the FARPROC from GetProcAddress.
    EXPECT_EQ(reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(wc.lpfnWndProc)),
              GetProcAddress(instance, "STATUSBARWNDPROC"));
    EXPECT_EQ(wc.cbWndExtra, 4);
    EXPECT_EQ(wc.style, CS_HREDRAW | CS_VREDRAW);
  }
  WNDCLASS wc{};
  EXPECT_FALSE(GetClassInfo(instance, "Status_Bar", &wc));
}

// An import by a module without its "Status_Bar" class: the progress dialog cannot
// be made, so IMPORTGR returns DialogBoxParam's -1 and hands over no picture.
void ExpectNoProgressDialog(LoadedFilter& filter, const TemporaryFile& file) {
  HGLOBAL handle = 0;
  // In a helper, ASSERT leaves only the helper, and the calling test goes on.
  ASSERT_EQ(filter.getFilterInfo(0, 0, &handle, 0), 2);
  FileSpec fileSpec{};
  std::snprintf(fileSpec.path, sizeof fileSpec.path, "%s", file.path().c_str());
  PictInfo pict;
  std::memset(&pict, kUntouched, sizeof pict);
  // The result is a WORD, so DialogBoxParam's -1 arrives as 0xFFFF.
  EXPECT_EQ(filter.importGr(0, &fileSpec, &pict, handle), 0xFFFF);
  EXPECT_EQ(pict.hMetaFile, 0);
  // The block belongs to the caller even after a failed import. Without this the callers' leak
  // reports would not be empty.
  GlobalFree(handle);
}

// As if the class had not been registered at load: the progress dialog cannot be
// made, and IMPORTGR returns DialogBoxParam's -1 with nothing left alive.
TEST(IMPORTGR, WithoutTheStatusBarClassTheDialogCannotBeCreated) {
  Win16LiveCounts before = Win16GetLiveCounts();
  {
    TemporaryFile file(SmallPicture());
    LoadedFilter filter;
    ASSERT_TRUE(filter.ready());
    // Has to follow the load, which is what registers the class.
    ASSERT_TRUE(UnregisterClass("Status_Bar", filter.instance()));
    ExpectNoProgressDialog(filter, file);
  }
  EXPECT_EQ(LeakReport(before), "");
}

// Each allocation of the module's load failing in turn: the load fails with nothing
// left, or the module loads; one whose "Status_Bar" class could not be registered
// cannot make its progress dialog, and IMPORTGR returns -1 with nothing left alive.
TEST(Module, RegistrationThatFailsAtLoadMakesIMPORTGRFail) {
  TemporaryFile file(SmallPicture());
  bool unregistered = false;
  // Round n makes the n-th allocation fail. The loop has no fixed end: if a full load makes 5
  // allocations, rounds 1 to 5 each break one, and round 6 never reaches its fault, finds n > made
  // and stops.
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Win16LiveCounts before = Win16GetLiveCounts();
    long made = 0;
    {
      Win16ResetFaults();
      Win16FailAllocation(n);
      LoadedFilter filter;
      // Read straight after the load, so that allocations of the import below are not counted and
      // cannot lengthen the loop.
      made = Win16AllocationCount();
      // Clears a fault that the load did not reach. Otherwise it could strike in the import, which
      // has to fail for want of the class and nothing else.
      Win16ResetFaults();
      WNDCLASS wc{};
      if (filter.ready() && !GetClassInfo(filter.instance(), "Status_Bar", &wc)) {
        unregistered = true;
        ExpectNoProgressDialog(filter, file);
      }
    }
    EXPECT_EQ(LeakReport(before), "");
    if (n > made) break;
  }
  // Without this the test would pass even if no round ever produced a loaded module that lacks its
  // class.
  EXPECT_TRUE(unregistered);
}

TEST(Module, LoadsAgainAfterItWasFreed) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ImportOutcome out = RunScriptedImport(SmallPicture(), {});
    EXPECT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
  }
}

// ---- The preferences dialog and its effect on IMPORTGR -------------------------------

TEST(GETFILTERPREF, AnswersAndTheirEffectOnTheImport) {
  struct Case {
    const char* name;
    Prefs prefs;
    WORD result;
    bool inverted;
  };
  const Case cases[] = {{"not shown", Prefs::Skip, FILTER_OK, false},
                        {"confirmed, unchecked", Prefs::Confirm, FILTER_OK, false},
                        {"confirmed, checked", Prefs::ConfirmInverted, FILTER_OK, true},
                        {"cancelled", Prefs::Cancel, FILTER_ABORTED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.prefs = c.prefs;
    script.source = Source::HostIO;
    ImportOutcome out = RunScriptedImport(SmallPicture(), script);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.leaks, "");
    // A cancelled dialog ends the import before any I/O: the host's procedure is not called even
    // to open the file, and no progress is reported.
    if (c.result != FILTER_OK) {
      EXPECT_EQ(out.pict.hMetaFile, 0);
      EXPECT_TRUE(out.hostCalls.empty()) << "no dialog, no file";
      EXPECT_TRUE(out.progress.empty());
      continue;
    }
    ASSERT_FALSE(out.records.empty());
    // Inversion leaves the picture's own records alone and adds a PatBlt after them, so the
    // function of the last record tells whether it was asked for.
    bool lastIsInversion = out.records.back().function == META_PATBLT;
    EXPECT_EQ(lastIsInversion, c.inverted);
  }
}

// Runs the preferences dialog of a loaded module on a block prepared by `prepare`,
// with `clicks` scheduled, and returns the block's cancelled and invertColors.
std::pair<WORD, WORD> PrefsAfter(void (*prepare)(FilterBlock&), std::vector<int> clicks) {
  // Stands in for the host: it makes the block, edits it, runs the dialog and reads the block
  // back. The checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
  LoadedFilter filter;
  EXPECT_TRUE(filter.ready());
  HGLOBAL handle = 0;
  filter.getFilterInfo(0, 0, &handle, 0);
  auto* b = static_cast<FilterBlock*>(GlobalLock(handle));
  prepare(*b);
  GlobalUnlock(handle);
  // Clicks are scheduled at 1, 2, 3 and so on, which keeps their order: {120, 121} clicks control
  // 120 first and 121 after it.
  for (size_t i = 0; i < clicks.size(); ++i)
    Win16ScheduleClick(static_cast<long>(i + 1), clicks[i]);
  filter.getFilterPref(0, 0, handle, 0);
  // Drops clicks the dialog did not consume, so that they cannot reach the dialog of a later call.
  Win16ClearScheduledInput();
  b = static_cast<FilterBlock*>(GlobalLock(handle));
  std::pair<WORD, WORD> state{b->cancelled, b->invertColors};
  GlobalUnlock(handle);
  GlobalFree(handle);
  return state;
}

TEST(GETFILTERPREF, DialogResults) {
  // Control 120 is the check box, 121 confirms and 2 is IDCANCEL. The lambdas capture nothing,
  // which lets them convert to the plain function pointer PrefsAfter takes.
  auto invertedAndCancelled = [](FilterBlock& b) {
    b.invertColors = 1;
    b.cancelled = 1;
  };
  auto plain = [](FilterBlock&) {};
  // The check box starts from invertColors; OK confirms its state.
  EXPECT_EQ(PrefsAfter(invertedAndCancelled, {121}), (std::pair<WORD, WORD>{0, 1}));
  EXPECT_EQ(PrefsAfter(invertedAndCancelled, {120, 121}), (std::pair<WORD, WORD>{0, 0}));
  // Three clicks starting from unchecked give 1, 0, 1, so the box is confirmed checked.
  EXPECT_EQ(PrefsAfter(plain, {120, 120, 120, 121}), (std::pair<WORD, WORD>{0, 1}));
  // Cancel keeps invertColors.
  EXPECT_EQ(PrefsAfter(invertedAndCancelled, {120, 2}), (std::pair<WORD, WORD>{1, 1}));
  EXPECT_EQ(PrefsAfter(plain, {2}), (std::pair<WORD, WORD>{1, 0}));
  // A dialog that cannot run (DialogBoxParam -1: here no input can ever come) is
  // neither confirmed nor cancelled; -1 would otherwise read as "confirmed, invert".
  auto cancelledOnly = [](FilterBlock& b) { b.cancelled = 1; };
  EXPECT_EQ(PrefsAfter(cancelledOnly, {}), (std::pair<WORD, WORD>{1, 0}));
}

TEST(GETFILTERPREF, ZeroOrUnlockableBlockShowsNoDialog) {
  LoadedFilter filter;
  ASSERT_TRUE(filter.ready());
  int dialogs = 0;
  Win16SetMessageObserver(
      [&](const Win16MessageEvent& e) { dialogs += e.message == WM_INITDIALOG; });
  filter.getFilterPref(0, 0, 0, 0);
  HGLOBAL handle = 0;
  filter.getFilterInfo(0, 0, &handle, 0);
  // Armed after getFilterInfo, which locks the block itself and would otherwise take the fault.
  Win16FailLock(1);
  // Lets a dialog that wrongly appears run and be cancelled, so that both the count of
  // WM_INITDIALOG and the cancelled field would give it away.
  Win16ScheduleClick(1, 2);
  filter.getFilterPref(0, 0, handle, 0);
  Win16ResetFaults();
  Win16ClearScheduledInput();
  // The observer holds a reference to the local dialogs and must be removed before that variable
  // goes out of scope.
  Win16SetMessageObserver(nullptr);
  EXPECT_EQ(dialogs, 0);
  auto* b = static_cast<FilterBlock*>(GlobalLock(handle));
  EXPECT_EQ(b->cancelled, 0);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// ---- IMPORTGR and the host's records and I/O ------------------------------------------

int CountOps(const std::vector<HostCall>& calls, WORD op) {
  int n = 0;
  for (const HostCall& c : calls) n += c.op == op;
  return n;
}

// Tells whether a range still holds the fill byte. A write of that same value goes unnoticed, and
// an empty range counts as untouched.
bool Untouched(const BYTE* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != kUntouched) return false;
  return true;
}

TEST(IMPORTGR, HostRecordsAndUnitsPerInch) {
  struct Case {
    const char* name;
    WORD hDpi;
    LONG reduction;
    Source source;
    WORD unitsPerInch;
  };
  // A header with 0 dpi falls back to 72 units per inch. MAKELONG(2, 1) asks for 1/2, which turns
  // 16 x 4 into bounds of 8 x 2 while the units stay at 300.
  const Case cases[] = {{"300 dpi, files", 300, 0, Source::Files, 300},
                        {"300 dpi, host I/O", 300, 0, Source::HostIO, 300},
                        {"0 dpi", 0, 0, Source::HostIO, 72},
                        {"300 dpi reduced", 300, MAKELONG(2, 1), Source::Files, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.source = c.source;
    script.reduction = c.reduction;
    ImportOutcome out = RunScriptedImport(SmallPicture(c.hDpi), script);
    ASSERT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    EXPECT_NE(out.pict.hMetaFile, 0);
    EXPECT_EQ(out.pict.unitsPerInch, c.unitsPerInch);
    EXPECT_EQ(out.pict.bounds.left, 0);
    EXPECT_EQ(out.pict.bounds.top, 0);
    EXPECT_EQ(out.pict.bounds.right, c.reduction ? 8 : 16);
    EXPECT_EQ(out.pict.bounds.bottom, c.reduction ? 2 : 4);
    // IMPORTGR may write only to the 130 bytes from 6 to 135. The bytes before and after them must
    // still hold the fill.
    EXPECT_TRUE(Untouched(reinterpret_cast<const BYTE*>(&out.fileSpec), 6));
    EXPECT_TRUE(
        Untouched(reinterpret_cast<const BYTE*>(&out.fileSpec) + 136, sizeof out.fileSpec - 136));
    EXPECT_EQ(out.fileSpec.position, 0u);
  }
}

TEST(IMPORTGR, HostSeesOneOpenAndOneCloseWhateverTheOutcome) {
  struct Case {
    const char* name;
    Bytes file;
    WORD result;
  };
  Bytes notPcx = SmallPicture();
  // Spoils the first header byte, which is 10 in a PCX file.
  notPcx[0] = 0;
  Bytes truncatedPalette = SmallPicture();
  // 200 bytes leave the 128-byte header whole but have no room for the 769 bytes of marker and
  // palette.
  truncatedPalette.resize(200);
  // The 100 bytes of value 10 start like a PCX file but end inside the header, so the answer is
  // bad data and not a foreign file.
  const Case cases[] = {{"a picture", SmallPicture(), FILTER_OK},
                        {"not a PCX file", notPcx, FILTER_NOT_MY_FILE},
                        {"too short", Bytes(100, 10), FILTER_BAD_FILE_DATA},
                        {"palette cut off", truncatedPalette, FILTER_BAD_FILE_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.source = Source::HostIO;
    ImportOutcome out = RunScriptedImport(c.file, script);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.leaks, "");
    EXPECT_EQ(CountOps(out.hostCalls, HIO_OPEN), 1);
    EXPECT_EQ(CountOps(out.hostCalls, HIO_CLOSE), 1);
    EXPECT_EQ(out.hostCalls.front().op, HIO_OPEN);
    EXPECT_EQ(out.hostCalls.back().op, HIO_CLOSE);
    if (c.result != FILTER_OK) {
      EXPECT_EQ(out.pict.hMetaFile, 0);
    }
  }
}

// The host's open result is taken as a failure only when all 32 bits are set.
LONG g_openResult = 0;
// The host procedure receives no context pointer, so each case hands it the result to return and
// the list to fill through these globals. g_calls points at a local vector and must be set again
// before every import.
std::vector<HostCall>* g_calls = nullptr;

LONG OpenResultHost(WORD handle, WORD op, LONG value, void* buffer) {
  // The recording host still does the real work, so reads and seeks succeed. Only the result of
  // the open is replaced.
  LONG result = RecordingHost::Proc(handle, op, value, buffer);
  if (op == HIO_OPEN) result = g_openResult;
  g_calls->push_back(HostCall{handle, op, value, buffer, result});
  return result;
}

TEST(IMPORTGR, OpenResultsOfTheHost) {
  struct Case {
    LONG openResult;
    WORD result;
  };
  // 0xFFFF0000 is negative and 0x0001FFFF has a low word of 0xFFFF, yet both are successes. A test
  // for a negative result, or one on the low word alone, would turn them away.
  const Case cases[] = {{-1, FILTER_NOT_MY_FILE},
                        {static_cast<LONG>(0x0001FFFF), FILTER_OK},
                        {static_cast<LONG>(0xFFFF0000), FILTER_OK},
                        {0, FILTER_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openResult);
    Win16LiveCounts before = Win16GetLiveCounts();
    {
      RecordingHost host(SmallPicture());
      std::vector<HostCall> calls;
      g_calls = &calls;
      g_openResult = c.openResult;
      LoadedFilter filter;
      ASSERT_TRUE(filter.ready());
      HGLOBAL handle = 0;
      filter.getFilterInfo(0, 0, &handle, 0);
      filter.filterExtension(handle, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(OpenResultHost));
      FileSpec fileSpec;
      std::memset(&fileSpec, kUntouched, sizeof fileSpec);
      std::strcpy(fileSpec.path, "host picture");
      PictInfo pict{};
      EXPECT_EQ(filter.importGr(0, &fileSpec, &pict, handle), c.result);
      if (c.result == FILTER_OK) {
        // The handle field is a WORD, so only the low half is kept: 0x0001FFFF is stored as 0xFFFF
        // and 0xFFFF0000 as 0. Both are handles like any other in the calls that follow.
        WORD stored = LOWORD(c.openResult);
        EXPECT_EQ(fileSpec.handle, stored);
        // Starts at 1 because call 0 is the open, made before there is a handle.
        for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].handle, stored);
        EXPECT_EQ(CountOps(calls, HIO_CLOSE), 1);
        // A finished picture belongs to the caller, and the leak report below expects it to be
        // deleted.
        DeleteMetaFile(pict.hMetaFile);
      } else {
        EXPECT_EQ(calls.size(), 1u) << "no close after a failed open";
        EXPECT_TRUE(Untouched(reinterpret_cast<const BYTE*>(&fileSpec.handle), 2));
        EXPECT_TRUE(Untouched(reinterpret_cast<const BYTE*>(&fileSpec.position), 4));
      }
      GlobalFree(handle);
    }
    EXPECT_EQ(LeakReport(before), "");
  }
}

TEST(IMPORTGR, CancelledStaysCancelledUntilThePreferencesAreConfirmed) {
  Win16LiveCounts before = Win16GetLiveCounts();
  {
    TemporaryFile file(SmallPicture());
    LoadedFilter filter;
    ASSERT_TRUE(filter.ready());
    HGLOBAL handle = 0;
    filter.getFilterInfo(0, 0, &handle, 0);
    FileSpec fileSpec{};
    std::snprintf(fileSpec.path, sizeof fileSpec.path, "%s", file.path().c_str());
    auto import = [&] {
      PictInfo pict;
      std::memset(&pict, kUntouched, sizeof pict);
      WORD result = filter.importGr(0, &fileSpec, &pict, handle);
      // Holds for every outcome: there is a metafile exactly when the result is FILTER_OK, and
      // otherwise the fill has been replaced by 0.
      EXPECT_EQ(result == FILTER_OK, pict.hMetaFile != 0);
      if (pict.hMetaFile) DeleteMetaFile(pict.hMetaFile);
      return result;
    };
    // Clicks Cancel. The cancelled flag this leaves in the block is what the next two imports run
    // into; neither of them shows the preferences again.
    Win16ScheduleClick(1, 2);
    filter.getFilterPref(0, 0, handle, 0);
    EXPECT_EQ(import(), FILTER_ABORTED);
    EXPECT_EQ(filter.getFilterInfo(0, 0, &handle, 0), 2);
    EXPECT_EQ(import(), FILTER_ABORTED) << "GETFILTERINFO leaves cancelled alone";
    // Control 121 confirms the dialog, which clears cancelled and lets the same block import
    // again.
    Win16ScheduleClick(1, 121);
    filter.getFilterPref(0, 0, handle, 0);
    EXPECT_EQ(import(), FILTER_OK);
    Win16ClearScheduledInput();
    GlobalFree(handle);
  }
  EXPECT_EQ(LeakReport(before), "");
}

}  // namespace
}  // namespace pcxtest

/*
 * Runs one scripted import in-process: RunScriptedImport takes the live counts, RunProtocol builds
 * the source, loads the module and calls its exports in the host's order, and RunImportGr
 * surrounds the IMPORTGR call with the script's observers, faults and budget, then takes them away
 * again. What is learnt gathers in one ImportOutcome passed by reference. The file, the recording
 * host and the module are locals of RunProtocol, so they are gone before the leak report compares
 * counts. SweepFaults repeats this whole run once per counted allocation or lock.
 */
#include "support/scripted_host.h"

#include <gtest/gtest.h>
#include <winhost.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "import/import.h"
#include "statusbar/statusbar.h"

namespace pcxtest {

namespace {

constexpr int IDC_INVERT_COLORS = 120;
constexpr int IDC_OK_BUTTON = 121;

// The answer is scheduled before the dialog exists, because GETFILTERPREF does not return until
// its modal dialog ends. The first argument is the queue poll at which the click arrives.
void SchedulePrefsAnswer(Prefs prefs) {
  switch (prefs) {
    case Prefs::Skip:
      return;
    case Prefs::Confirm:
      Win16ScheduleClick(1, IDC_OK_BUTTON);
      return;
    case Prefs::ConfirmInverted:
      Win16ScheduleClick(1, IDC_INVERT_COLORS);
      // The check box is clicked one poll before OK, so the inversion is set by the time OK ends
      // the dialog.
      Win16ScheduleClick(2, IDC_OK_BUTTON);
      return;
    case Prefs::Cancel:
      Win16ScheduleClick(1, IDCANCEL);
      return;
  }
}

// Sees the bar's positions, and the progress reports after which the click on
// Cancel is scheduled.
void ObserveImport(ImportOutcome& out, const ImportScript& script) {
  // The platform calls a copy of the observer: what it counts lives in `out`.
  Win16SetMessageObserver([&out, script](const Win16MessageEvent& e) {
    if (e.message == STATUSBAR_SETPOS && e.className && std::strcmp(e.className, "Status_Bar") == 0)
      out.progress.push_back(LOWORD(e.lParam));
    bool report = e.message == WM_FILTER_PROGRESS;
    // Counted before the comparison below. With cancelAfterReports 2, the start message sees 0 and
    // the first report 1; the second makes it 2 and schedules the input. With -1 the count can
    // never match.
    if (report) ++out.reports;
    if ((!report && e.message != WM_FILTER_START) || out.reports != script.cancelAfterReports)
      return;
    if (script.cancelWithEscape)
      Win16ScheduleKey(script.cancelPoll, VK_ESCAPE);
    else
      Win16ScheduleClick(script.cancelPoll, IDCANCEL);
  });
  // The box procedure is a plain function with a context pointer, so this lambda captures nothing
  // and reaches the outcome through `context`.
  Win16SetMessageBoxProc(
      [](void* context, HWND, LPCSTR, LPCSTR, UINT) {
        ++static_cast<ImportOutcome*>(context)->messageBoxes;
        return 0;
      },
      &out);
}

// Both callbacks refer to the caller's ImportOutcome, so they must be removed before it goes away.
void StopObserving() {
  Win16SetMessageObserver(nullptr);
  Win16SetMessageBoxProc(nullptr, nullptr);
}

// The metafile's bytes; the handle is gone afterwards.
Bytes TakeMetaFile(HMETAFILE metafile) {
  HGLOBAL bits = GetMetaFileBits(metafile);
  // The vector starts zeroed and keeps the block's size even when the lock below gives no pointer.
  Bytes bytes(GlobalSize(bits));
  if (const void* data = GlobalLock(bits)) {
    std::memcpy(bytes.data(), data, bytes.size());
    GlobalUnlock(bits);
  }
  GlobalFree(bits);
  return bytes;
}

void RunImportGr(LoadedFilter& filter, HGLOBAL block, FileSpec& fileSpec,
                 const ImportScript& script, ImportOutcome& out) {
  PictInfo pict;
  std::memset(&pict, kUntouched, sizeof pict);
  Win16SetScreenDepth(script.screenDepth, 1);
  ObserveImport(out, script);
  // Resetting first makes the n-th allocation or lock count from IMPORTGR, not from the protocol
  // calls before it.
  Win16ResetFaults();
  if (script.failAllocation) Win16FailAllocation(script.failAllocation);
  if (script.failLock) Win16FailLock(script.failLock);
  Win16SetGlobalBudget(script.globalBudget);
  out.result = filter.importGr(0, &fileSpec, &pict, block);
  out.globalPeak = Win16GetGlobalPeak();
  Win16SetGlobalBudget(0);
  // The counters are read before the reset that follows, and before TakeMetaFile locks a block of
  // its own.
  out.allocations = Win16AllocationCount();
  out.locks = Win16LockCount();
  Win16ResetFaults();
  // A Cancel whose poll was not reached would otherwise land in the next dialog.
  Win16ClearScheduledInput();
  StopObserving();
  Win16SetScreenDepth(24, 1);
  out.pict = pict;
  out.fileSpec = fileSpec;
  if (pict.hMetaFile) {
    out.metafile = TakeMetaFile(pict.hMetaFile);
    out.records = SplitRecords(out.metafile);
  }
}

void RunProtocol(const Bytes& file, const ImportScript& script, ImportOutcome& out) {
  // Declared before the filter, so the module is unloaded before the host is destroyed or the file
  // removed.
  std::unique_ptr<TemporaryFile> onDisk;
  std::unique_ptr<RecordingHost> host;
  FileSpec fileSpec;
  std::memset(&fileSpec, kUntouched, sizeof fileSpec);
  if (script.source == Source::Files) {
    onDisk = std::make_unique<TemporaryFile>(file);
    std::snprintf(fileSpec.path, sizeof fileSpec.path, "%s", onDisk->path().c_str());
  } else {
    host = std::make_unique<RecordingHost>(file);
    if (script.configureHost) script.configureHost(*host);
    std::snprintf(fileSpec.path, sizeof fileSpec.path, "host picture");
  }
  LoadedFilter filter;
  out.loaded = filter.ready();
  if (!out.loaded) return;
  HGLOBAL block = 0;
  out.filterInfo = filter.getFilterInfo(0, 0, &block, 0);
  if (host)
    filter.filterExtension(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&RecordingHost::Proc));
  if (script.reduction) filter.filterExtension(block, FX_SETREDUCTION, 0, script.reduction);
  if (script.prefs != Prefs::Skip) {
    SchedulePrefsAnswer(script.prefs);
    filter.getFilterPref(0, 0, block, 0);
    // Drops clicks the preferences dialog did not use, so they cannot reach the progress dialog.
    Win16ClearScheduledInput();
  }
  RunImportGr(filter, block, fileSpec, script, out);
  if (host) out.hostCalls = host->calls();
  // The block made through GETFILTERINFO is freed here, after its last use by IMPORTGR.
  if (block) GlobalFree(block);
}

}  // namespace

LoadedFilter::LoadedFilter() {
  instance_ = LoadLibrary(PCX_MODULE_PATH);
  // LoadLibrary reports errors as values below 32; storing 0 keeps the destructor from freeing
  // such a code.
  if (instance_ < 32) {
    instance_ = 0;
    return;
  }
  getFilterInfo = FindExport<decltype(getFilterInfo)>(instance_, "GETFILTERINFO");
  importGr = FindExport<decltype(importGr)>(instance_, "IMPORTGR");
  getFilterPref = FindExport<decltype(getFilterPref)>(instance_, "GETFILTERPREF");
  filterExtension = FindExport<decltype(filterExtension)>(instance_, "FILTEREXTENSION");
  ready_ = getFilterInfo && importGr && getFilterPref && filterExtension;
}

LoadedFilter::~LoadedFilter() {
  if (instance_) FreeLibrary(instance_);
}

TemporaryFile::TemporaryFile(const Bytes& contents) : path_(WriteTemporaryFile(contents)) {
  EXPECT_FALSE(path_.empty()) << "cannot write a temporary file";
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

ImportOutcome RunScriptedImport(const Bytes& file, const ImportScript& script) {
  ImportOutcome out;
  Win16LiveCounts before = Win16GetLiveCounts();
  RunProtocol(file, script, out);
  out.leaks = LeakReport(before);
  return out;
}

ImportOutcome SweepFaults(const Bytes& file, const ImportScript& script, Fault fault,
                          const std::function<void(const ImportOutcome&)>& check) {
  const bool locks = fault == Fault::Lock;
  const ImportOutcome clean = RunScriptedImport(file, script);
  for (long n = 1; n <= (locks ? clean.locks : clean.allocations); ++n) {
    SCOPED_TRACE((locks ? "lock " : "allocation ") + std::to_string(n));
    ImportScript failing = script;
    (locks ? failing.failLock : failing.failAllocation) = n;
    check(RunScriptedImport(file, failing));
  }
  return clean;
}

std::vector<MetaRecord> SplitRecords(const Bytes& metafile) {
  std::vector<MetaRecord> records;
  auto word = [&](size_t at) { return static_cast<WORD>(metafile[at] | metafile[at + 1] << 8); };
  if (metafile.size() < sizeof(METAHEADER)) return records;
  // The header's second word is its size in words: 9 gives the first record at byte 18.
  size_t at = size_t{word(2)} * 2;
  while (at + 6 <= metafile.size()) {
    size_t words = word(at) | size_t{word(at + 2)} << 16;
    WORD function = word(at + 4);
    // A size below the 3-word prefix is refused, as 0 would keep the loop in place. A record of 5
    // words yields two parameters and advances 10 bytes.
    if (function == META_EOF || words < 3 || at + words * 2 > metafile.size()) break;
    MetaRecord record{function, {}};
    for (size_t i = 3; i < words; ++i) record.params.push_back(word(at + i * 2));
    records.push_back(std::move(record));
    at += words * 2;
  }
  return records;
}

}  // namespace pcxtest

// A host that runs the filter protocol in-process: it loads the module with
// LoadLibrary, finds its exports, and drives GETFILTERINFO, FILTEREXTENSION,
// GETFILTERPREF (answered by scheduled clicks) and IMPORTGR on a file or through a
// recording host procedure, with a screen depth, fault injection and a click on
// Cancel. It returns what the import gave and checks that nothing was left alive.
#pragma once

#include <testing.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "filter/entry.h"
#include "support/pcx_builder.h"
#include "support/stage_fixture.h"

namespace pcxtest {

// The filter module, loaded for the object's lifetime, its exports found by name.
class LoadedFilter {
 public:
  LoadedFilter();
  ~LoadedFilter();
  LoadedFilter(const LoadedFilter&) = delete;
  LoadedFilter& operator=(const LoadedFilter&) = delete;

  // True when the module loaded and every export was found.
  bool ready() const { return ready_; }
  HINSTANCE instance() const { return instance_; }

  decltype(&GETFILTERINFO) getFilterInfo = nullptr;
  decltype(&IMPORTGR) importGr = nullptr;
  decltype(&GETFILTERPREF) getFilterPref = nullptr;
  decltype(&FILTEREXTENSION) filterExtension = nullptr;

 private:
  HINSTANCE instance_ = 0;
  bool ready_ = false;
};

// A procedure found by name, as its own type.
template <typename F>
F FindExport(HINSTANCE instance, LPCSTR name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(instance, name)));
}

// How the preferences dialog is answered; Skip does not call GETFILTERPREF.
enum class Prefs { Skip, Confirm, ConfirmInverted, Cancel };

struct ImportScript {
  Source source = Source::Files;
  int screenDepth = 24;  // BITSPIXEL of the screen, one plane
  LONG reduction = 0;    // FX_SETREDUCTION's value; 0: no call
  Prefs prefs = Prefs::Skip;
  // A click on Cancel at the cancelPoll-th poll of the queue after the progress
  // dialog has received cancelAfterReports progress reports (0: its start message),
  // so 1 makes the pump that follows that report see it; -1: no click.
  int cancelAfterReports = -1;
  long cancelPoll = 1;
  bool cancelWithEscape = false;  // the key instead of the click
  long failAllocation = 0;        // the n-th allocation from IMPORTGR on fails; 0: none
  long failLock = 0;              // the n-th lock from IMPORTGR on fails; 0: none
  size_t globalBudget = 0;        // Win16SetGlobalBudget's, during IMPORTGR; 0: none
  // With Source::HostIO: sets up how the host misbehaves before the protocol runs.
  std::function<void(RecordingHost&)> configureHost;
};

struct MetaRecord {
  WORD function;
  std::vector<WORD> params;
};

struct ImportOutcome {
  bool loaded = false;
  WORD filterInfo = 0;  // GETFILTERINFO's result
  WORD result = 0;      // IMPORTGR's result
  PictInfo pict{};      // as IMPORTGR left it
  FileSpec fileSpec{};  // as IMPORTGR left it
  Bytes metafile;       // the bytes of the picture, when there was one
  std::vector<MetaRecord> records;
  std::vector<HostCall> hostCalls;  // with Source::HostIO
  std::vector<WORD> progress;       // the positions the bar was sent
  int reports = 0;                  // progress reports the dialog received
  int messageBoxes = 0;
  long allocations = 0;  // made from IMPORTGR on (fault injection counts them)
  long locks = 0;
  size_t globalPeak = 0;  // the most bytes of global blocks held during IMPORTGR
  std::string leaks;      // "" when nothing was left alive afterwards
};

// Bytes written into FileSpec and PictInfo before the import, so that a test sees
// which of them the filter wrote.
constexpr BYTE kUntouched = 0xEE;

ImportOutcome RunScriptedImport(const Bytes& file, const ImportScript& script);

// The import with each of its allocations (or locks) failing in turn: the clean run
// counts them and is returned; `check` sees each run with the n-th failing, n from 1
// to that count, under a trace naming the fault.
enum class Fault { Allocation, Lock };
ImportOutcome SweepFaults(const Bytes& file, const ImportScript& script, Fault fault,
                          const std::function<void(const ImportOutcome&)>& check);

// The records of a metafile after its header, up to and without META_EOF.
std::vector<MetaRecord> SplitRecords(const Bytes& metafile);

// A file written to the temporary directory, removed with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const Bytes& contents);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pcxtest

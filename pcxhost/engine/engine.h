// One import driven from start to end where the filter runs (in a worker, or in the
// calling process in-process): the working block kept for the settings it was set up
// with, the caller's events installed, the timeout watched, IMPORTGR run.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filter_module.h"
#include "pcxhost.h"

struct pcx_options;

// What the working block was set up with; a block is reused while these stay.
struct BlockSettings {
  int reduce = 1;
  bool invert = false;
  bool interactivePrefs = false;
  bool prefsCancelled = false;  // the person cancelled the dialog that set it up

  bool operator==(const BlockSettings&) const = default;
};

struct EngineFilter {
  FilterModule module;
  HGLOBAL block = 0;
  BlockSettings settings;
  bool blockHostIO = false;
  // The inversion the person chose in the last interactive preferences dialog; none
  // when it was cancelled (the block is then marked cancelled, and its import ends so).
  std::optional<bool> chosenInvert;
};

// Sets up the block for options whose imports use host I/O or not; a block that
// already uses it keeps it. PCX_OK, or the status with `error` (the cause only).
int PrepareEngine(EngineFilter& filter, const pcx_options& options, bool hostIO,
                  std::string* error);

struct ImportOutcome {
  ImportResult result{};
  bool timedOut = false;   // the timeout pressed Cancel
  bool endsEarly = false;  // a read found the end of the file
  bool cancelled = false;  // the progress callback asked to cancel
};
// Runs IMPORTGR with the options' events and timeout on the file `name`, or on
// `bytes` when the block uses host I/O. A cancelled import's block is freed: the
// filter refuses to start again on a block whose cancelled flag is set.
ImportOutcome ImportWithEvents(EngineFilter& filter, const pcx_options& options,
                               const std::string& name, std::span<const BYTE> bytes);

void CloseEngine(EngineFilter& filter);

// The module's name and description from its definition, and its version resource:
// its fixed part, the texts of its string tables and its translations.
struct ModuleFacts {
  std::string moduleName;
  std::string description;
  std::optional<pcx_fixed_version> fixedVersion;  // none: no readable version resource
  struct VersionEntry {
    std::string table, key, value;
  };
  std::vector<VersionEntry> versionEntries;
  std::vector<std::pair<unsigned, unsigned>> translations;  // language, code page
  std::map<std::string, std::string> versionTexts;          // the first of each key
};
ModuleFacts ReadModuleFacts(HINSTANCE instance);

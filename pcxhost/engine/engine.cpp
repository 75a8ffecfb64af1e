#include "engine.h"

#include "api.h"
#include "events.h"
#include "import_limits.h"
#include "version_resource.h"

int PrepareEngine(EngineFilter& filter, const pcx_options& options, bool hostIO,
                  std::string* error) {
  const BlockSettings wanted{options.reduce, options.invert, options.interactivePrefs};
  if (filter.block && filter.settings == wanted) {
    if (hostIO && !filter.blockHostIO) UseHostIO(filter.module, filter.block);
    filter.blockHostIO = filter.blockHostIO || hostIO;
    return PCX_OK;
  }
  if (options.interactivePrefs && options.terminalFd < 0) {
    *error = "the preferences dialog needs a terminal";
    return PCX_ERR_ARGUMENT;
  }
  FreeBlock(filter.block);
  filter.block = 0;
  FilterEvents events(options);
  filter.block = PrepareBlock(filter.module,
                              {options.reduce, options.invert, options.interactivePrefs, hostIO});
  if (!filter.block) {
    *error = std::string(FilterResultMeaning(5311)) + " (5311)";
    return PCX_ERR_NOMEM;
  }
  filter.settings = wanted;
  filter.blockHostIO = hostIO;
  if (options.interactivePrefs) filter.chosenInvert = events.chosenInvert();
  return PCX_OK;
}

ImportOutcome ImportWithEvents(EngineFilter& filter, const pcx_options& options,
                               const std::string& name, std::span<const BYTE> bytes) {
  ImportOutcome outcome;
  {
    FilterEvents events(options);
    ImportWatch watch(options.timeout);
    outcome.result =
        RunImport(filter.module, filter.block, name, filter.blockHostIO ? bytes : std::span<const BYTE>{});
    outcome.timedOut = watch.timedOut();
    outcome.endsEarly = watch.reachedEnd();
    outcome.cancelled = events.cancelled();
  }
  if (outcome.result.code == FILTER_ABORTED) {
    FreeBlock(filter.block);
    filter.block = 0;
  }
  return outcome;
}

void CloseEngine(EngineFilter& filter) {
  FreeBlock(filter.block);
  filter.block = 0;
  FreeFilter(&filter.module);
  ReleaseDisplay();
}

// The texts of the version resource's first string table.
std::map<std::string, std::string> ReadVersionTexts(HINSTANCE instance) {
  std::map<std::string, std::string> texts;
  HRSRC found = FindResource(instance, MAKEINTRESOURCE(1), MAKEINTRESOURCE(RT_VERSION));
  HGLOBAL loaded = found ? LoadResource(instance, found) : 0;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!data) return texts;
  std::optional<VersionBlock> root =
      ReadVersionBlock(std::span<const BYTE>(data, SizeofResource(instance, found)));
  if (root && root->key == "VS_VERSION_INFO") {
    ForEachVersionChild(root->children, [&texts](const VersionBlock& block) {
      if (block.key != "StringFileInfo") return;
      ForEachVersionChild(block.children, [&texts](const VersionBlock& table) {
        ForEachVersionChild(table.children, [&texts](const VersionBlock& entry) {
          texts.emplace(entry.key, VersionText(entry.value));
        });
      });
    });
  }
  FreeResource(loaded);
  return texts;
}


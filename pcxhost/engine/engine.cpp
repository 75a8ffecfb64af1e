/*
 * Prepares the filter's settings block, runs imports with it and reads facts from the module's
 * resources. PrepareEngine comes before ImportWithEvents, which passes on the block and its host
 * I/O state without checking them. A block of 0 means none is prepared; each place that frees it
 * sets it to 0, so the next PrepareEngine builds a new one.
 */
#include "engine.h"

#include <winhost.h>

#include "api.h"
#include "events.h"
#include "import_limits.h"
#include "metafile_records.h"
#include "version_resource.h"

int PrepareEngine(EngineFilter& filter, const pcx_options& options, bool hostIO,
                  std::string* error) {
  const BlockSettings wanted{options.reduce, options.invert, options.interactivePrefs};
  if (filter.block && filter.settings == wanted) {
    // Host I/O is not among the compared settings: a kept block has it turned on at most once, and
    // it stays on until a new block is prepared.
    if (hostIO && !filter.blockHostIO) UseHostIO(filter.module, filter.block);
    filter.blockHostIO = filter.blockHostIO || hostIO;
    return PCX_OK;
  }
  // Tested before the old block is freed, so this refusal leaves that block usable.
  if (options.interactivePrefs && options.terminalFd < 0) {
    *error = "the preferences dialog needs a terminal";
    return PCX_ERR_ARGUMENT;
  }
  FreeBlock(filter.block);
  filter.block = 0;
  // Must exist before PrepareBlock runs and outlive it, as chosenInvert is read from it
  // afterwards.
  FilterEvents events(options);
  filter.block = PrepareBlock(filter.module,
                              {options.reduce, options.invert, options.interactivePrefs, hostIO});
  if (!filter.block) {
    *error = std::string(FilterResultMeaning(5311)) + " (5311)";
    return PCX_ERR_NOMEM;
  }
  // Recorded only on success; after a failure the block is 0, so stale settings cannot match.
  filter.settings = wanted;
  filter.blockHostIO = hostIO;
  if (options.interactivePrefs) filter.chosenInvert = events.chosenInvert();
  return PCX_OK;
}

ImportOutcome ImportWithEvents(EngineFilter& filter, const pcx_options& options,
                               const std::string& name, std::span<const BYTE> bytes) {
  ImportOutcome outcome;
  {
    // The outcome is copied out while the events and the watch still exist; both are gone before
    // the block may be freed.
    FilterEvents events(options);
    ImportWatch watch(options.timeout);
    // Without host I/O the filter gets only the name, and `bytes` goes unused.
    outcome.result = RunImport(filter.module, filter.block, name,
                               filter.blockHostIO ? bytes : std::span<const BYTE>{});
    outcome.timedOut = watch.timedOut();
    outcome.endsEarly = watch.reachedEnd();
    outcome.cancelled = events.cancelled();
  }
  // An aborted run's block is not used again.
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

namespace {

pcx_fixed_version FixedVersion(std::span<const BYTE> value) {
  pcx_fixed_version fixed{};
  // A value that is too short or lacks the signature gives all zeros.
  if (value.size() < 52 || LoadLong(value.data()) != 0xFEEF04BD) return fixed;
  uint32_t* fields[] = {&fixed.signature,
                        &fixed.file_version_ms,
                        &fixed.file_version_ls,
                        &fixed.product_version_ms,
                        &fixed.product_version_ls,
                        &fixed.flags_mask,
                        &fixed.flags,
                        &fixed.os,
                        &fixed.type,
                        &fixed.subtype};
  // Paired with `fields` by position, so both lists must change together. The four bytes at offset
  // 4 and those from 44 on are not copied.
  const size_t offsets[] = {0, 8, 12, 16, 20, 24, 28, 32, 36, 40};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = LoadLong(value.data() + offsets[i]);
  return fixed;
}

}  // namespace

ModuleFacts ReadModuleFacts(HINSTANCE instance) {
  ModuleFacts facts;
  if (const MODULEDEFINITION* definition = Win16GetModuleDefinition(instance)) {
    facts.moduleName = definition->moduleName ? definition->moduleName : "";
    facts.description = Cp1252ToUtf8(definition->description ? definition->description : "");
  }
  HRSRC found = FindResource(instance, MAKEINTRESOURCE(1), MAKEINTRESOURCE(RT_VERSION));
  HGLOBAL loaded = found ? LoadResource(instance, found) : 0;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  // Without a version resource the module name and description are still returned.
  if (!data) return facts;
  std::optional<VersionBlock> root =
      ReadVersionBlock(std::span<const BYTE>(data, SizeofResource(instance, found)));
  if (root && root->key == "VS_VERSION_INFO") {
    facts.fixedVersion = FixedVersion(root->value);
    ForEachVersionChild(root->children, [&facts](const VersionBlock& block) {
      if (block.key == "StringFileInfo") {
        ForEachVersionChild(block.children, [&facts](const VersionBlock& table) {
          ForEachVersionChild(table.children, [&](const VersionBlock& entry) {
            const std::string value = VersionText(entry.value);
            // emplace keeps the first text when several tables share a key; versionEntries keeps
            // each one with its table's key.
            facts.versionTexts.emplace(entry.key, value);
            facts.versionEntries.push_back({table.key, entry.key, value});
          });
        });
      } else if (block.key == "VarFileInfo") {
        ForEachVersionChild(block.children, [&facts](const VersionBlock& var) {
          // Each pair takes four bytes, and a shorter tail is ignored: 10 bytes give two pairs.
          for (size_t i = 0; i + 4 <= var.value.size(); i += 4)
            facts.translations.emplace_back(LoadWord(var.value.data() + i),
                                            LoadWord(var.value.data() + i + 2));
        });
      }
    });
  }
  // Released last, because the blocks above are read from the resource's bytes.
  FreeResource(loaded);
  return facts;
}

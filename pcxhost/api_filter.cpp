// pcx_filter_*: the module, its version texts, and its working block.
#include "api.h"
#include "events.h"
#include "version_resource.h"

namespace {

// The texts of the version resource's first string table.
void ReadVersionTexts(HINSTANCE instance, std::map<std::string, std::string>* texts) {
  // A module without the resource, or one that cannot be loaded, leaves the map as it was: each
  // step runs only if the one before gave something.
  HRSRC found = FindResource(instance, MAKEINTRESOURCE(1), MAKEINTRESOURCE(RT_VERSION));
  HGLOBAL loaded = found ? LoadResource(instance, found) : 0;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!data) return;
  std::optional<VersionBlock> root =
      ReadVersionBlock(std::span<const BYTE>(data, SizeofResource(instance, found)));
  if (root && root->key == "VS_VERSION_INFO") {
    ForEachVersionChild(root->children, [texts](const VersionBlock& block) {
      if (block.key != "StringFileInfo") return;
      ForEachVersionChild(block.children, [texts](const VersionBlock& table) {
        ForEachVersionChild(table.children, [texts](const VersionBlock& entry) {
          // Every string table is walked and emplace keeps an entry already there, so a key found
          // in two tables has the text of the first.
          texts->emplace(entry.key, VersionText(entry.value));
        });
      });
    });
  }
  FreeResource(loaded);
}

}  // namespace

// Makes filter->block fit the options, keeping the one at hand if its reduction, inversion and
// preferences match. Import and pcx_filter_prepare both come here holding the platform lock, so a
// block prepared early serves later imports.
int PrepareFilter(pcx_filter* filter, const pcx_options& options, bool hostIO) {
  const BlockSettings wanted{options.reduce, options.invert, options.interactivePrefs};
  if (filter->block && filter->settings == wanted) {
    // Host I/O is only added to a kept block, not taken away: after one call with hostIO it stays
    // on until the block is replaced, which is why Import goes by blockHostIO and not by the
    // options.
    if (hostIO && !filter->blockHostIO) UseHostIO(filter->module, filter->block);
    filter->blockHostIO = filter->blockHostIO || hostIO;
    return PCX_OK;
  }
  if (options.interactivePrefs && options.terminalFd < 0)
    return Fail(PCX_ERR_ARGUMENT, "the preferences dialog needs a terminal");
  FreeBlock(filter->block);
  // Cleared before the new block is made, so that a failure below leaves no freed block behind and
  // the next call builds one.
  filter->block = 0;
  FilterEvents events(options);
  filter->block = PrepareBlock(filter->module,
                               {options.reduce, options.invert, options.interactivePrefs, hostIO});
  if (!filter->block)
    return Fail(PCX_ERR_NOMEM, filter->module.path + ": " + FilterResultMeaning(5311) + " (5311)");
  filter->settings = wanted;
  filter->blockHostIO = hostIO;
  return PCX_OK;
}

extern "C" {

int pcx_filter_open(const char* module_path, pcx_filter** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the filter");
  *out = nullptr;
  return Guarded([&] {
    auto filter = std::make_unique<pcx_filter>();
    std::string path = module_path ? module_path : DefaultFilterPath();
    std::string error;
    auto lock = LockPlatform();
    if (!LoadFilter(path, &filter->module, &error))
      return Fail(PCX_ERR_MODULE, path + ": " + error);
    ReadVersionTexts(filter->module.instance, &filter->versionTexts);
    *out = filter.release();
    return Succeed();
  });
}

void pcx_filter_close(pcx_filter* filter) {
  if (!IsKind(filter, Kind::Filter)) return;
  {
    auto lock = LockPlatform();
    // The block goes first, while the module it was prepared from is still loaded.
    FreeBlock(filter->block);
    FreeFilter(&filter->module);
    ReleaseDisplay();
  }
  filter->kind = Kind{};
  delete filter;
}

const char* pcx_filter_path(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->module.path.c_str() : nullptr;
}

// The text belongs to the filter and goes with it. Null stands for a key the module lacks as well
// as for a bad argument.
const char* pcx_filter_version_text(const pcx_filter* filter, const char* key) {
  if (!IsKind(filter, Kind::Filter) || !key) return nullptr;
  auto found = filter->versionTexts.find(key);
  return found == filter->versionTexts.end() ? nullptr : found->second.c_str();
}

int pcx_filter_prepare(pcx_filter* filter, const pcx_options* options) {
  if (!IsKind(filter, Kind::Filter)) return Fail(PCX_ERR_ARGUMENT, "not a filter");
  if (BadOptions(options)) return FailBadOptions();
  return Guarded([&] {
    const pcx_options& o = OptionsOrDefaults(options);
    auto lock = LockPlatform();
    if (int status = PrepareFilter(filter, o, o.hostIO)) return status;
    return Succeed();
  });
}

}  // extern "C"

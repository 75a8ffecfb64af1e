// pcx_filter_*: the module, its version texts, and its working block.
#include "api.h"
#include "events.h"
#include "metafile_records.h"
#include "version_resource.h"

namespace {

pcx_fixed_version FixedVersion(std::span<const BYTE> value) {
  pcx_fixed_version fixed{};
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
  const size_t offsets[] = {0, 8, 12, 16, 20, 24, 28, 32, 36, 40};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = LoadLong(value.data() + offsets[i]);
  return fixed;
}

// The module's name, description and version resource: its fixed part, the texts of
// its string tables and its translations.
void ReadModuleFacts(HINSTANCE instance, pcx_filter* filter) {
  if (const MODULEDEFINITION* definition = Win16GetModuleDefinition(instance)) {
    filter->moduleName = definition->moduleName ? definition->moduleName : "";
    filter->description = Cp1252ToUtf8(definition->description ? definition->description : "");
  }
  HRSRC found = FindResource(instance, MAKEINTRESOURCE(1), MAKEINTRESOURCE(RT_VERSION));
  HGLOBAL loaded = found ? LoadResource(instance, found) : 0;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!data) return;
  std::optional<VersionBlock> root =
      ReadVersionBlock(std::span<const BYTE>(data, SizeofResource(instance, found)));
  if (root && root->key == "VS_VERSION_INFO") {
    filter->fixedVersion = FixedVersion(root->value);
    ForEachVersionChild(root->children, [filter](const VersionBlock& block) {
      if (block.key == "StringFileInfo") {
        ForEachVersionChild(block.children, [filter](const VersionBlock& table) {
          ForEachVersionChild(table.children, [&](const VersionBlock& entry) {
            const std::string value = VersionText(entry.value);
            filter->versionTexts.emplace(entry.key, value);
            filter->versionEntries.push_back({table.key, entry.key, value});
          });
        });
      } else if (block.key == "VarFileInfo") {
        ForEachVersionChild(block.children, [filter](const VersionBlock& var) {
          for (size_t i = 0; i + 4 <= var.value.size(); i += 4)
            filter->translations.emplace_back(LoadWord(var.value.data() + i),
                                              LoadWord(var.value.data() + i + 2));
        });
      }
    });
  }
  FreeResource(loaded);
}

}  // namespace

int PrepareFilter(pcx_filter* filter, const pcx_options& options, bool hostIO) {
  const BlockSettings wanted{options.reduce, options.invert, options.interactivePrefs};
  if (filter->block && filter->settings == wanted) {
    if (hostIO && !filter->blockHostIO) UseHostIO(filter->module, filter->block);
    filter->blockHostIO = filter->blockHostIO || hostIO;
    return PCX_OK;
  }
  if (options.interactivePrefs && options.terminalFd < 0)
    return Fail(PCX_ERR_ARGUMENT, "the preferences dialog needs a terminal");
  FreeBlock(filter->block);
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
    ReadModuleFacts(filter->module.instance, filter.get());
    *out = filter.release();
    return Succeed();
  });
}

void pcx_filter_close(pcx_filter* filter) {
  if (!IsKind(filter, Kind::Filter)) return;
  {
    auto lock = LockPlatform();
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

const char* pcx_filter_version_text(const pcx_filter* filter, const char* key) {
  if (!IsKind(filter, Kind::Filter) || !key) return nullptr;
  auto found = filter->versionTexts.find(key);
  return found == filter->versionTexts.end() ? nullptr : found->second.c_str();
}

const char* pcx_filter_module_name(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->moduleName.c_str() : "";
}

const char* pcx_filter_description(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->description.c_str() : "";
}

int pcx_filter_fixed_version(const pcx_filter* filter, pcx_fixed_version* out) {
  if (!IsKind(filter, Kind::Filter) || !out)
    return Fail(PCX_ERR_ARGUMENT, "not a filter, or no place for the version");
  if (!filter->fixedVersion)
    return Fail(PCX_ERR_MODULE, "the module has no readable version resource");
  *out = *filter->fixedVersion;
  return Succeed();
}

int pcx_filter_version_entry(const pcx_filter* filter, size_t index, const char** table,
                             const char** key, const char** value) {
  if (!IsKind(filter, Kind::Filter) || !table || !key || !value)
    return Fail(PCX_ERR_ARGUMENT, "not a filter, or no place for the text");
  if (index >= filter->versionEntries.size()) return Fail(PCX_ERR_ARGUMENT, "no such text");
  const pcx_filter::VersionEntry& entry = filter->versionEntries[index];
  *table = entry.table.c_str();
  *key = entry.key.c_str();
  *value = entry.value.c_str();
  return Succeed();
}

int pcx_filter_translation(const pcx_filter* filter, size_t index, unsigned* language,
                           unsigned* code_page) {
  if (!IsKind(filter, Kind::Filter) || !language || !code_page)
    return Fail(PCX_ERR_ARGUMENT, "not a filter, or no place for the translation");
  if (index >= filter->translations.size()) return Fail(PCX_ERR_ARGUMENT, "no such translation");
  *language = filter->translations[index].first;
  *code_page = filter->translations[index].second;
  return Succeed();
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

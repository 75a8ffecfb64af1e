// pcx_filter_*: the module, its version resource, and its working block.
#include "api.h"
#include "pool.h"

// For filters loaded in this process; both callers hold the platform lock around it.
int PrepareFilter(pcx_filter* filter, const pcx_options& options, bool hostIO) {
  std::string error;
  const int status = PrepareEngine(filter->engine, options, hostIO, &error);
  // A bad argument is the fault of the options, not the module, so the path is put only before the
  // other messages.
  if (status == PCX_ERR_ARGUMENT) return Fail(status, error);
  if (status != PCX_OK) return Fail(status, filter->path + ": " + error);
  return PCX_OK;
}

extern "C" {

int pcx_filter_open(const char* module_path, pcx_filter** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the filter");
  *out = nullptr;
  // The caller's pointer is already null at this point, so a refusal from inside a callback or a
  // failed allocation leaves no stale handle in it.
  return GuardedWork([&] {
    auto filter = std::make_unique<pcx_filter>();
    filter->path = module_path ? module_path : DefaultFilterPath();
    // Fixed here for the filter's life: closing, preparing and importing all go by this copy, not
    // by the current setting.
    filter->isolated = IsolationOn();
    std::string error;
    if (filter->isolated) {
      WorkerLease lease;
      if (int status = LeaseWorker(filter->path, &lease, &error))
        return Fail(status, filter->path + ": " + error);
      // Copied out of the worker, so that the version queries need neither the lease nor the
      // module in this process.
      filter->facts = lease.get()->facts;
    } else {
      auto lock = LockPlatform();
      if (!LoadFilter(filter->path, &filter->engine.module, &error))
        return Fail(PCX_ERR_MODULE, filter->path + ": " + error);
      filter->facts = ReadModuleFacts(filter->engine.module.instance);
    }
    *out = filter.release();
    return Succeed();
  });
}

void pcx_filter_close(pcx_filter* filter) {
  if (!IsKind(filter, Kind::Filter)) return;
  // Only an in-process filter has an engine to close. The inner block frees the lock before the
  // object is deleted.
  if (!filter->isolated) {
    auto lock = LockPlatform();
    CloseEngine(filter->engine);
  }
  filter->kind = Kind{};
  delete filter;
}

// The text belongs to the filter and ends with pcx_filter_close; the same holds for the other text
// queries below.
const char* pcx_filter_path(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->path.c_str() : nullptr;
}

const char* pcx_filter_version_text(const pcx_filter* filter, const char* key) {
  if (!IsKind(filter, Kind::Filter) || !key) return nullptr;
  auto found = filter->facts.versionTexts.find(key);
  return found == filter->facts.versionTexts.end() ? nullptr : found->second.c_str();
}

// Unlike the path and the version texts, a wrong handle gives an empty string here, not null.
const char* pcx_filter_module_name(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->facts.moduleName.c_str() : "";
}

const char* pcx_filter_description(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->facts.description.c_str() : "";
}

int pcx_filter_fixed_version(const pcx_filter* filter, pcx_fixed_version* out) {
  if (!IsKind(filter, Kind::Filter) || !out)
    return Fail(PCX_ERR_ARGUMENT, "not a filter, or no place for the version");
  // A different status from the one above: the handle is good, but its module carries no such
  // resource. The caller's structure is left as it was.
  if (!filter->facts.fixedVersion)
    return Fail(PCX_ERR_MODULE, "the module has no readable version resource");
  *out = *filter->facts.fixedVersion;
  return Succeed();
}

int pcx_filter_version_entry(const pcx_filter* filter, size_t index, const char** table,
                             const char** key, const char** value) {
  if (!IsKind(filter, Kind::Filter) || !table || !key || !value)
    return Fail(PCX_ERR_ARGUMENT, "not a filter, or no place for the text");
  // Indices start at 0 and there is no call for the count, so a caller goes on until this failure:
  // with two entries, 0 and 1 succeed and 2 fails.
  if (index >= filter->facts.versionEntries.size()) return Fail(PCX_ERR_ARGUMENT, "no such text");
  const ModuleFacts::VersionEntry& entry = filter->facts.versionEntries[index];
  *table = entry.table.c_str();
  *key = entry.key.c_str();
  *value = entry.value.c_str();
  return Succeed();
}

int pcx_filter_translation(const pcx_filter* filter, size_t index, unsigned* language,
                           unsigned* code_page) {
  if (!IsKind(filter, Kind::Filter) || !language || !code_page)
    return Fail(PCX_ERR_ARGUMENT, "not a filter, or no place for the translation");
  if (index >= filter->facts.translations.size())
    return Fail(PCX_ERR_ARGUMENT, "no such translation");
  *language = filter->facts.translations[index].first;
  *code_page = filter->facts.translations[index].second;
  return Succeed();
}

int pcx_filter_prepare(pcx_filter* filter, const pcx_options* options) {
  if (!IsKind(filter, Kind::Filter)) return Fail(PCX_ERR_ARGUMENT, "not a filter");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] {
    const pcx_options& o = OptionsOrDefaults(options);
    if (filter->isolated) {
      // The settings themselves are dropped. What remains is the dialog's answer, which
      // PrepareInWorkers keeps in the filter for later imports with the same settings. Without
      // interactive preferences no worker is asked, and after a cancelled dialog nothing is kept.
      BlockSettings settings;
      if (int status = PrepareInWorkers(filter, o, &settings)) return status;
      return Succeed();
    }
    auto lock = LockPlatform();
    // Host I/O follows the options alone here, as no input is known yet; an in-process import also
    // turns it on for an input held in memory.
    if (int status = PrepareFilter(filter, o, o.hostIO)) return status;
    return Succeed();
  });
}

}  // extern "C"

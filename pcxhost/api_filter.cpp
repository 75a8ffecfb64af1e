// pcx_filter_*: the module, its version texts, and its working block.
#include "api.h"
#include "pool.h"

int PrepareFilter(pcx_filter* filter, const pcx_options& options, bool hostIO) {
  std::string error;
  const int status = PrepareEngine(filter->engine, options, hostIO, &error);
  if (status == PCX_ERR_ARGUMENT) return Fail(status, error);
  if (status != PCX_OK) return Fail(status, filter->path + ": " + error);
  return PCX_OK;
}

extern "C" {

int pcx_filter_open(const char* module_path, pcx_filter** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the filter");
  *out = nullptr;
  return GuardedWork([&] {
    auto filter = std::make_unique<pcx_filter>();
    filter->path = module_path ? module_path : DefaultFilterPath();
    filter->isolated = IsolationOn();
    std::string error;
    if (filter->isolated) {
      WorkerLease lease;
      if (int status = LeaseWorker(filter->path, &lease, &error))
        return Fail(status, filter->path + ": " + error);
      filter->versionTexts = lease.get()->versionTexts;
    } else {
      auto lock = LockPlatform();
      if (!LoadFilter(filter->path, &filter->engine.module, &error))
        return Fail(PCX_ERR_MODULE, filter->path + ": " + error);
      filter->versionTexts = ReadVersionTexts(filter->engine.module.instance);
    }
    *out = filter.release();
    return Succeed();
  });
}

void pcx_filter_close(pcx_filter* filter) {
  if (!IsKind(filter, Kind::Filter)) return;
  if (!filter->isolated) {
    auto lock = LockPlatform();
    CloseEngine(filter->engine);
  }
  filter->kind = Kind{};
  delete filter;
}

const char* pcx_filter_path(const pcx_filter* filter) {
  return IsKind(filter, Kind::Filter) ? filter->path.c_str() : nullptr;
}

const char* pcx_filter_version_text(const pcx_filter* filter, const char* key) {
  if (!IsKind(filter, Kind::Filter) || !key) return nullptr;
  auto found = filter->versionTexts.find(key);
  return found == filter->versionTexts.end() ? nullptr : found->second.c_str();
}

int pcx_filter_prepare(pcx_filter* filter, const pcx_options* options) {
  if (!IsKind(filter, Kind::Filter)) return Fail(PCX_ERR_ARGUMENT, "not a filter");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] {
    const pcx_options& o = OptionsOrDefaults(options);
    if (filter->isolated) {
      BlockSettings settings;
      if (int status = PrepareInWorkers(filter, o, &settings)) return status;
      return Succeed();
    }
    auto lock = LockPlatform();
    if (int status = PrepareFilter(filter, o, o.hostIO)) return status;
    return Succeed();
  });
}

}  // extern "C"

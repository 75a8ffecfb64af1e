/*
 * Drives the filter module from loading to a finished import. LoadFilter resolves the module's
 * entry points into a FilterModule, PrepareBlock obtains a working block and applies the options
 * to it, and RunImport passes that block to the filter. The caller owns the block until FreeBlock,
 * and the module must stay loaded while its function pointers are in use.
 */
#include "filter_module.h"

#include <testing.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "hostio.h"
#include "results.h"

namespace {

constexpr int kInvertCheckBox = 120;
constexpr int kPrefsOk = 121;

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for the NUL stored below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  // For a program in the root folder this is empty, and appending "/libpcx.so" still gives a valid
  // path.
  return folder.substr(0, folder.rfind('/'));
}

template <typename Proc>
bool Resolve(HINSTANCE instance, const char* name, Proc* proc, std::string* error) {
  // Through void (*)(), the type that stands for any function.
  *proc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(instance, name)));
  if (*proc) return true;
  *error = std::string("the module exports no ") + name;
  return false;
}

// For tests of the failure paths: PCXFILTER_FAIL_ALLOCATION=N (or _LOCK=N) makes the
// platform's N-th allocation (or lock) from the start of the import fail.
void InjectFaults() {
  if (const char* n = std::getenv("PCXFILTER_FAIL_ALLOCATION")) Win16FailAllocation(std::atol(n));
  if (const char* n = std::getenv("PCXFILTER_FAIL_LOCK")) Win16FailLock(std::atol(n));
}

}  // namespace

std::string DefaultFilterPath() {
  std::string folder = ProgramFolder();
  std::string beside = folder + "/libpcx.so";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  return folder + "/" PCX_RELATIVE_LIBDIR "/libpcx.so";
}

bool LoadFilter(const std::string& path, FilterModule* module, std::string* error) {
  module->path = path;
  HINSTANCE instance = LoadLibrary(path.c_str());
  // Values below 32 are error codes, not handles; FreeFilter uses the same boundary.
  if (instance < 32) {
    *error = "cannot load the filter module (error " + std::to_string(instance) +
             (instance == 2 ? ": file not found)" : ")");
    return false;
  }
  module->instance = instance;
  // The chain stops at the first export that is missing, so the error names that one, and the
  // module is unloaded again.
  if (Resolve(instance, "GETFILTERINFO", &module->getFilterInfo, error) &&
      Resolve(instance, "IMPORTGR", &module->importGr, error) &&
      Resolve(instance, "GETFILTERPREF", &module->getFilterPref, error) &&
      Resolve(instance, "FILTEREXTENSION", &module->filterExtension, error))
    return true;
  FreeFilter(module);
  return false;
}

void FreeFilter(FilterModule* module) {
  if (module->instance >= 32) FreeLibrary(module->instance);
  // Clearing the handle makes a second call do nothing.
  module->instance = 0;
}

HGLOBAL PrepareBlock(const FilterModule& module, const FilterOptions& options, bool hostIO) {
  HGLOBAL block = 0;
  if (module.getFilterInfo(0, 0, &block, 0) == 0 || block == 0) return 0;
  if (options.reduce > 1)
    module.filterExtension(block, FX_SETREDUCTION, 0, MAKELONG(options.reduce, 1));
  if (hostIO)
    module.filterExtension(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&HostIOProcedure));
  // The clicks are queued before the dialog is opened because they have to answer it while
  // getFilterPref runs. What is left of them is cleared afterwards so it cannot reach a later
  // dialog.
  if (options.invert) {
    Win16ScheduleClick(1, kInvertCheckBox);
    Win16ScheduleClick(2, kPrefsOk);
  }
  if (options.invert || options.prefs) {
    module.getFilterPref(0, 0, block, 0);
    Win16ClearScheduledInput();
  }
  return block;
}

void FreeBlock(HGLOBAL block) {
  if (block) GlobalFree(block);
}

ImportResult RunImport(const FilterModule& module, HGLOBAL block, const InputSource& input) {
  FileSpec fileSpec{};
  // The copy stops one byte short of the array, and the zeroed record supplies the NUL.
  std::strncpy(fileSpec.path, input.name().c_str(), kMaxFilterPath);
  if (input.inMemory()) SetHostIOBytes(input.bytes());
  ImportResult result{};
  // Armed only here, so allocations and locks made while preparing the block do not count towards
  // N.
  InjectFaults();
  result.code = SignedResult(module.importGr(0, &fileSpec, &result.pict, block));
  return result;
}

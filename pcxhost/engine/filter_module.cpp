/*
 * Finds and loads the filter module, then drives its four entry points. LoadFilter must succeed
 * first; PrepareBlock then obtains a working block and applies the settings to it, and RunImport
 * passes that block to IMPORTGR. The caller owns the block and gives it back through FreeBlock.
 * The bytes given to RunImport are lent to the I/O procedure, not copied, so they must stay alive
 * during the import.
 */
#include "filter_module.h"

#include <dlfcn.h>
#include <unistd.h>
#include <winhost.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "dialog_clicks.h"
#include "fault_injection.h"
#include "hostio.h"
#include "module_file.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return FolderOf(path);
}

// The folder of the shared object that holds this code, links and ".." resolved.
std::string LibraryFolder() {
  Dl_info info;
  // The address of a function defined here leads dladdr to the object that contains it, which need
  // not be the running program.
  if (dladdr(reinterpret_cast<void*>(&FolderOf), &info) == 0 || !info.dli_fname) return ".";
  char resolved[PATH_MAX];
  return FolderOf(realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

template <typename Proc>
bool Resolve(HINSTANCE instance, const char* name, Proc* proc, std::string* error) {
  // Through void (*)(), the type that stands for any function.
  *proc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(instance, name)));
  if (*proc) return true;
  *error = std::string("the module exports no ") + name;
  return false;
}

}  // namespace

std::string InstalledFile(const char* variable, const std::string& file) {
  // A variable that is set but empty counts as unset. A path taken from it is returned without a
  // look at whether it exists.
  if (const char* path = std::getenv(variable); path && *path) return path;
  const std::string library = LibraryFolder();
  const std::string installed = library + "/pcxfilter/" + file;
  for (const std::string& path : {installed, library + "/" + file, ProgramFolder() + "/" + file})
    if (Exists(path)) return path;
  // With none of the candidates present the installed path is still returned, so the failure
  // appears when the file is used.
  return installed;
}

std::string DefaultFilterPath() {
  return InstalledFile("PCXFILTER_MODULE", "libpcx.so");
}

std::string WorkerProgramPath() {
  return InstalledFile("PCXFILTER_WORKER", "pcxfilter-worker");
}

bool LoadFilter(const std::string& path, FilterModule* module, std::string* error) {
  module->path = path;
  if (std::string why; !CheckSharedObject(path, &why)) {
    *error = "cannot load the filter module: " + why;
    return false;
  }
  HINSTANCE instance = LoadLibrary(path.c_str());
  // By the Win16 convention a value below 32 is an error code, not a handle; FreeFilter relies on
  // the same limit.
  if (instance < 32) {
    *error = "cannot load the filter module (error " + std::to_string(instance) + ": " +
             (instance == 2 ? std::string("file not found") : Win16GetLoadError()) + ")";
    return false;
  }
  module->instance = instance;
  if (Resolve(instance, "GETFILTERINFO", &module->getFilterInfo, error) &&
      Resolve(instance, "IMPORTGR", &module->importGr, error) &&
      Resolve(instance, "GETFILTERPREF", &module->getFilterPref, error) &&
      Resolve(instance, "FILTEREXTENSION", &module->filterExtension, error))
    return true;
  // The procedures resolved so far keep their values after the module is unloaded, so none may be
  // called once this function has returned false.
  FreeFilter(module);
  return false;
}

void FreeFilter(FilterModule* module) {
  if (module->instance >= 32) FreeLibrary(module->instance);
  module->instance = 0;
}

HGLOBAL PrepareBlock(const FilterModule& module, const BlockRequest& request) {
  HGLOBAL block = 0;
  if (module.getFilterInfo(0, 0, &block, 0) == 0 || block == 0) return 0;
  // A reduction of 1 sends nothing and keeps the filter's default. For 4 the parameter holds 4 in
  // its low word and 1 in its high word, 65540 in all.
  if (request.reduce > 1)
    module.filterExtension(block, FX_SETREDUCTION, 0, MAKELONG(request.reduce, 1));
  if (request.hostIO) UseHostIO(module, block);
  if (request.invert) {
    // Both clicks are queued before the dialog opens, because the call below returns only when it
    // is over. The check box comes first, since OK ends the dialog.
    ClickAtNextPoll(kInvertCheckBox);
    ClickAtNextPoll(kPrefsOk);
  }
  if (request.invert || request.interactivePrefs) {
    module.getFilterPref(0, 0, block, 0);
    // If the dialog could not be created its clicks are still queued, and the next dialog would
    // receive them.
    DropClicks();
  }
  return block;
}

void UseHostIO(const FilterModule& module, HGLOBAL block) {
  module.filterExtension(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&HostIOProcedure));
}

void FreeBlock(HGLOBAL block) {
  if (block) GlobalFree(block);
}

ImportResult RunImport(const FilterModule& module, HGLOBAL block, const std::string& name,
                       std::span<const BYTE> bytes) {
  FileSpec fileSpec{};
  // The structure starts zeroed and its last path byte is never written, so a name too long for it
  // is cut but still terminated.
  std::strncpy(fileSpec.path, name.c_str(), sizeof fileSpec.path - 1);
  // This also resets the position and the open state that an import ended midway may have left, so
  // the next HIO_OPEN is accepted.
  SetHostIOBytes(bytes);
  ImportResult result{};
  // Armed right before IMPORTGR, so the preparation of the block is not counted.
  InjectFaultsFromEnvironment();
  result.code = SignedResult(module.importGr(0, &fileSpec, &result.pict, block));
  return result;
}

const char* FilterResultMeaning(int code) {
  switch (code) {
    case 0:
      return "success";
    case 5301:
      return "not a PCX picture this filter reads";
    case 5309:
      return "damaged file: a read or seek failed";
    case 5310:
      return "cancelled";
    case 5311:
      return "not enough memory";
    case 5315:
      return "memory could not be locked";
    case -1:
      return "the filter's dialog could not be created";
    default:
      return "the filter failed";
  }
}

int SignedResult(unsigned code) {
  // The cut to 16 bits comes before the sign: 65535 becomes -1, while 5310 stays 5310.
  return static_cast<short>(static_cast<unsigned short>(code));
}

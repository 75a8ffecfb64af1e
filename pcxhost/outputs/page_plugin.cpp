/*
 * Loads the page writers' shared object on first use and makes writers through its one exported
 * function. NewPageWriter asks OpenPlugin for the shared result and, with no function there, hands
 * back the stored error.
 */
#include "page_plugin.h"

#include <dlfcn.h>

#include <mutex>

#include "filter_module.h"
#include "module_file.h"

namespace {

using NewFn = PageWriter* (*)(int, int);

struct Plugin {
  NewFn make = nullptr;
  std::string error;
};

// Opened once and kept for the process's life: writers may outlive any one call.
const Plugin& OpenPlugin() {
  static Plugin plugin;
  static std::once_flag once;
  // A failure is kept as well as a success: later calls report the same error and do not try
  // again.
  std::call_once(once, [] {
    const std::string path = InstalledFile("PCXFILTER_PAGES", "libpcxpages.so");
    if (std::string why; !CheckSharedObject(path, &why)) {
      plugin.error = "cannot load the TIFF and PDF writers (" + path + ": " + why + ")";
      return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle ? dlsym(handle, "pcx_pages_new") : nullptr;
    if (symbol) {
      plugin.make = reinterpret_cast<NewFn>(symbol);
      return;
    }
    // Read before any other dl call, as dlerror describes the latest failure, here of dlopen or
    // dlsym.
    const char* why = dlerror();
    plugin.error = "cannot load the TIFF and PDF writers (" + (why ? std::string(why) : path) + ")";
  });
  return plugin;
}

}  // namespace

std::unique_ptr<PageWriter> NewPageWriter(bool pdf, int level, std::string* error) {
  const Plugin& plugin = OpenPlugin();
  if (!plugin.make) {
    *error = plugin.error;
    return nullptr;
  }
  std::unique_ptr<PageWriter> writer(plugin.make(pdf, level));
  if (!writer) *error = "not enough memory for the page writer";
  return writer;
}

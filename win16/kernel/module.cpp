// Modules: LoadLibrary opens a module's shared object, whose start-up code hands over
// its definition (entry points, exports, resources) while it is being opened; the
// module gets an instance handle and its LibMain runs. FreeLibrary runs WEP and
// closes it. A definition can also be loaded in-process, without a shared object.
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "internal.h"
#include "testing.h"
#include "user/user.h"
#include "winhost.h"

namespace {

constexpr HINSTANCE kOutOfMemory = 0;
constexpr HINSTANCE kFileNotFound = 2;
constexpr HINSTANCE kNotAModule = 11;
constexpr HINSTANCE kLibMainFailed = 14;
constexpr int kWepFreeDll = 0;

struct Module {
  const MODULEDEFINITION* definition = nullptr;
  void* object = nullptr;  // null for an in-process definition
  std::string path;
  int uses = 1;
};

win16::HandleTable<Module>& Modules() {
  static win16::HandleTable<Module> table(win16::HandleKind::Module);
  return table;
}

// What the start-up code of the shared object being opened handed over.
const MODULEDEFINITION* g_registered = nullptr;
// Why the last LoadLibrary that failed failed (Win16GetLoadError).
std::string g_loadError;

HINSTANCE FindByObject(void* object) {
  HINSTANCE found = 0;
  Modules().ForEach([&](HANDLE handle, const Module& m) {
    if (m.object == object) found = handle;
  });
  return found;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string ExecutableDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// A bare name is looked for as Windows looks: the current directory, then the
// program's; failing both, the system's library search.
std::string Locate(LPCSTR name) {
  std::string path = name;
  if (path.find('/') != std::string::npos) return path;
  if (Exists("./" + path)) return "./" + path;
  std::string beside = ExecutableDirectory() + "/" + path;
  return Exists(beside) ? beside : path;
}

HINSTANCE Start(const MODULEDEFINITION* definition, void* object, std::string path) {
  auto module = std::make_unique<Module>();
  module->definition = definition;
  module->object = object;
  module->path = std::move(path);
  HINSTANCE instance = win16::AllocationFails() ? 0 : Modules().Add(std::move(module));
  if (!instance) {
    if (object) dlclose(object);
    return kOutOfMemory;
  }
  ++win16::Live().modules;
  static char commandLine[] = "";
  if (definition->libMain && !definition->libMain(instance, 0, 0, commandLine)) {
    Modules().Remove(instance);
    --win16::Live().modules;
    win16::user::ReleaseModuleIcons(instance);
    if (object) dlclose(object);
    return kLibMainFailed;
  }
  return instance;
}

}  // namespace

void Win16RegisterModule(const MODULEDEFINITION* definition) {
  g_registered = definition;
}

HINSTANCE LoadLibrary(LPCSTR name) {
  if (!name || !*name) return kFileNotFound;
  std::string path = Locate(name);
  g_registered = nullptr;
  void* object = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!object) {
    const char* reason = dlerror();
    g_loadError = reason ? reason : "";
    return Exists(path) ? kNotAModule : kFileNotFound;
  }
  const MODULEDEFINITION* definition = std::exchange(g_registered, nullptr);
  if (HINSTANCE loaded = FindByObject(object)) {
    dlclose(object);
    ++Modules().Get(loaded)->uses;
    return loaded;
  }
  if (!definition) {
    g_loadError = path + ": not a module of this platform";
    dlclose(object);
    return kNotAModule;
  }
  return Start(definition, object, path);
}

const char* Win16GetLoadError(void) {
  return g_loadError.c_str();
}

HINSTANCE Win16LoadModuleDefinition(const MODULEDEFINITION* definition) {
  if (!definition) return kNotAModule;
  return Start(definition, nullptr, definition->moduleName ? definition->moduleName : "");
}

void FreeLibrary(HINSTANCE instance) {
  Module* module = Modules().Get(instance);
  if (!module || --module->uses > 0) return;
  if (module->definition->wep) module->definition->wep(kWepFreeDll);
  win16::user::ReleaseModuleIcons(instance);
  void* object = module->object;
  Modules().Remove(instance);
  --win16::Live().modules;
  if (object) dlclose(object);
}

// Exact names first, then case-blind ones, as the name tables are searched.
FARPROC GetProcAddress(HINSTANCE instance, LPCSTR name) {
  const MODULEDEFINITION* d = Win16GetModuleDefinition(instance);
  if (!d || !name || !d->exports) return nullptr;
  std::span<const MODULEEXPORT> exports(d->exports, d->exportCount > 0 ? d->exportCount : 0);
  if (IS_INTRESOURCE(name)) {
    for (const MODULEEXPORT& e : exports)
      if (e.ordinal == LOWORD(name)) return e.proc;
    return nullptr;
  }
  for (const MODULEEXPORT& e : exports)
    if (e.name && std::strcmp(e.name, name) == 0) return e.proc;
  for (const MODULEEXPORT& e : exports)
    if (e.name && strcasecmp(e.name, name) == 0) return e.proc;
  return nullptr;
}

int GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size) {
  Module* module = Modules().Get(instance);
  if (!module || !buffer || size <= 0) return 0;
  int n = std::min(static_cast<int>(module->path.size()), size - 1);
  std::memcpy(buffer, module->path.data(), n);
  buffer[n] = '\0';
  return n;
}

const MODULEDEFINITION* Win16GetModuleDefinition(HINSTANCE instance) {
  Module* module = Modules().Get(instance);
  return module ? module->definition : nullptr;
}

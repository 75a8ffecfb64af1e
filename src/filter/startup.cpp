// The module's start-up code: run while its shared object is opened, it hands the
// platform the module definition, as a Win16 module's header does.
#include <windows.h>

#include "res/resources.h"

namespace {

struct ModuleStartup {
  ModuleStartup() { Win16RegisterModule(&PcxModuleDefinition()); }
};

const ModuleStartup startup;

}  // namespace

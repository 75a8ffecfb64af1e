// The module definition: name, description, load and unload routines, the export
// table with its ordinals, and the resources.
#include "filter/entry.h"
#include "import/import.h"
#include "res/resources.h"
#include "statusbar/statusbar.h"

namespace {

int UnloadModule(int exitType) {
  return WEP(static_cast<WORD>(exitType));
}

// Through the generic function type, as GetProcAddress hands exports out.
template <typename F>
FARPROC Export(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const MODULEEXPORT kExports[] = {
    {"GETFILTERINFO", 1, Export(GETFILTERINFO), FALSE},
    {"IMPORTGR", 2, Export(IMPORTGR), FALSE},
    {"GETFILTERPREF", 3, Export(GETFILTERPREF), FALSE},
    {"FILTEREXTENSION", 4, Export(FILTEREXTENSION), FALSE},
    {"WEP", 5, Export(WEP), TRUE},
    {"GETPREFDLGPROC", 6, Export(GETPREFDLGPROC), FALSE},
    {"FILTERDLGPROC", 7, Export(FILTERDLGPROC), FALSE},
    {"STATUSBARWNDPROC", 8, Export(STATUSBARWNDPROC), FALSE},
};

}  // namespace

const MODULEDEFINITION& PcxModuleDefinition() {
  static const MODULEDEFINITION definition = [] {
    int resourceCount = 0;
    const MODULERESOURCE* resources = PcxResources(&resourceCount);
    return MODULEDEFINITION{"PCX",     PcxModuleDescription(),
                            LibMain,   UnloadModule,
                            kExports,  static_cast<int>(sizeof(kExports) / sizeof(kExports[0])),
                            resources, resourceCount};
  }();
  return definition;
}

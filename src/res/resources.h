// The module's resources and module definition: dialog templates, icon, version
// resource, description and export table.
#pragma once

#include <windows.h>

// The module definition that the start-up code hands the platform.
const MODULEDEFINITION& PcxModuleDefinition();

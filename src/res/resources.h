// The module's resources and module definition: dialog templates, icon, version
// resource, description and export table.
#pragma once

#include <windows.h>

// The resource table: the dialog templates GETPREFDIALOG and FILTERDIALOG, the group
// icon PCXFILTER with its icon, and the version resource; `count` receives how many.
const MODULERESOURCE* PcxResources(int* count);
// The module description: three lines separated by single line feeds.
const char* PcxModuleDescription();

// The module definition that the start-up code hands the platform.
const MODULEDEFINITION& PcxModuleDefinition();

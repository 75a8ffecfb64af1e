// The filter's exported entry points and its load and unload routines.
#pragma once

#include "filter/filterblock.h"

// Exported under their own names, as the module definition lists them, with the
// types of the protocol.
extern "C" {
GETFILTERINFO_FN GETFILTERINFO;
IMPORTGR_FN IMPORTGR;
GETFILTERPREF_FN GETFILTERPREF;
FILTEREXTENSION_FN FILTEREXTENSION;
WEP_FN WEP;
GETPREFDLGPROC_FN GETPREFDLGPROC;
}

int LibMain(HINSTANCE instance, WORD dataSegment, WORD heapSize, LPSTR cmdLine);

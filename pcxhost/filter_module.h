// The filter module, loaded at run time, and the protocol the host drives:
// GETFILTERINFO, FILTEREXTENSION, GETFILTERPREF, then IMPORTGR.
#pragma once

#include <windows.h>

#include <string>

#include "filter/protocol.h"
#include "host_options.h"
#include "input.h"

struct FilterModule {
  std::string path;
  HINSTANCE instance = 0;
  GETFILTERINFO_FN* getFilterInfo = nullptr;
  IMPORTGR_FN* importGr = nullptr;
  GETFILTERPREF_FN* getFilterPref = nullptr;
  FILTEREXTENSION_FN* filterExtension = nullptr;
};

// libpcx.so beside the program, or in the library folder of its installation.
std::string DefaultFilterPath();
bool LoadFilter(const std::string& path, FilterModule* module, std::string* error);
void FreeFilter(FilterModule* module);

// A working block set up as the options ask: reduction, host I/O, and the
// preferences dialog (answered by scripted input for --invert, by the person at
// the terminal for --prefs). 0 when the filter cannot allocate it.
HGLOBAL PrepareBlock(const FilterModule& module, const FilterOptions& options, bool hostIO);
void FreeBlock(HGLOBAL block);

struct ImportResult {
  int code;  // the filter's result, -1 for a dialog that could not be created
  PictInfo pict;
};
ImportResult RunImport(const FilterModule& module, HGLOBAL block, const InputSource& input);

// The filter module, loaded at run time, and the protocol the host drives:
// GETFILTERINFO, FILTEREXTENSION, GETFILTERPREF, then IMPORTGR.
#pragma once

#include <windows.h>

#include <span>
#include <string>

#include "filter/protocol.h"

struct FilterModule {
  std::string path;
  HINSTANCE instance = 0;
  GETFILTERINFO_FN* getFilterInfo = nullptr;
  IMPORTGR_FN* importGr = nullptr;
  GETFILTERPREF_FN* getFilterPref = nullptr;
  FILTEREXTENSION_FN* filterExtension = nullptr;
};

// The path in the environment `variable` when set; else `file` installed beside
// this library (LIBDIR/pcxfilter/FILE), or in a build tree beside the library or
// the program.
std::string InstalledFile(const char* variable, const std::string& file);
// PCXFILTER_MODULE when set; else the module installed beside this library
// (LIBDIR/pcxfilter/libpcx.so), or in a build tree beside the library or the program.
std::string DefaultFilterPath();
// PCXFILTER_WORKER when set; else the worker program installed beside the module
// (LIBDIR/pcxfilter/pcxfilter-worker), or in a build tree beside the library.
std::string WorkerProgramPath();
bool LoadFilter(const std::string& path, FilterModule* module, std::string* error);
void FreeFilter(FilterModule* module);

// A working block set up with a reduction, host I/O, and the preferences dialog
// (answered by the host's clicks for `invert`, by the person at the terminal for
// `interactivePrefs`). 0 when the filter cannot allocate it.
struct BlockRequest {
  int reduce = 1;
  bool invert = false;
  bool interactivePrefs = false;
  bool hostIO = false;
};
// The preferences dialog's inversion check box and its OK button.
constexpr int kInvertCheckBox = 120;
constexpr int kPrefsOk = 121;
HGLOBAL PrepareBlock(const FilterModule& module, const BlockRequest& request);
// Switches on the host's I/O procedure in a prepared block.
void UseHostIO(const FilterModule& module, HGLOBAL block);
void FreeBlock(HGLOBAL block);

struct ImportResult {
  int code;  // the filter's result, -1 for a dialog that could not be created
  PictInfo pict;
};
// Runs IMPORTGR on the file `name` (which the filter opens itself), or on `bytes`
// served by the host's I/O procedure when the block uses it.
ImportResult RunImport(const FilterModule& module, HGLOBAL block, const std::string& name,
                       std::span<const BYTE> bytes);

// What a result code of the filter means, for messages.
const char* FilterResultMeaning(int code);
// The filter's results are 16-bit; -1 (a dialog that could not be created) arrives as 65535.
int SignedResult(unsigned code);

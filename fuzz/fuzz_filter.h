// The filter module as the import target drives it: loaded once, its exports found
// by name, one whole protocol run per input.
#pragma once

#include <testing.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "filter/entry.h"
#include "fuzz_input.h"

namespace fuzz {

class Filter {
 public:
  Filter() : instance_(LoadLibrary(PCX_MODULE_PATH)) {
    if (instance_ < 32) std::abort();
    getFilterInfo_ = Find<decltype(&GETFILTERINFO)>("GETFILTERINFO");
    filterExtension_ = Find<decltype(&FILTEREXTENSION)>("FILTEREXTENSION");
    getFilterPref_ = Find<decltype(&GETFILTERPREF)>("GETFILTERPREF");
    importGr_ = Find<decltype(&IMPORTGR)>("IMPORTGR");
  }
  ~Filter() { FreeLibrary(instance_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // GETFILTERINFO, the host's procedure, the reduction, the preferences dialog
  // confirmed with "Invert Colors" checked when asked, then IMPORTGR on the current
  // MemoryHost. The block is freed again.
  WORD Import(WORD reduceDen, bool invert, PictInfo* pict) {
    HGLOBAL block = 0;
    getFilterInfo_(0, 0, &block, 0);
    filterExtension_(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&MemoryHost::Proc));
    filterExtension_(block, FX_SETREDUCTION, 0, MAKELONG(reduceDen, 1));
    if (invert) {
      Win16ScheduleClick(1, kInvertColors);
      Win16ScheduleClick(2, kOk);
      getFilterPref_(0, 0, block, 0);
      Win16ClearScheduledInput();
    }
    FileSpec fileSpec{};
    WORD result = importGr_(0, &fileSpec, pict, block);
    GlobalFree(block);
    return result;
  }

 private:
  static constexpr int kInvertColors = 120, kOk = 121;

  template <typename F>
  F Find(LPCSTR name) {
    F f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(instance_, name)));
    if (!f) std::abort();
    return f;
  }

  HINSTANCE instance_;
  decltype(&GETFILTERINFO) getFilterInfo_;
  decltype(&FILTEREXTENSION) filterExtension_;
  decltype(&GETFILTERPREF) getFilterPref_;
  decltype(&IMPORTGR) importGr_;
};

}  // namespace fuzz

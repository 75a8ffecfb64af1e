// The host library's handles owned by the tests that use its C API: each freed by
// its own call when it goes out of scope.
#pragma once

#include <memory>

#include "pcxhost.h"

namespace pcxtest {

struct FreeHandle {
  void operator()(pcx_picture* p) const { pcx_picture_free(p); }
  void operator()(pcx_input* p) const { pcx_input_free(p); }
  void operator()(pcx_options* p) const { pcx_options_free(p); }
  void operator()(pcx_filter* p) const { pcx_filter_close(p); }
};
using Picture = std::unique_ptr<pcx_picture, FreeHandle>;
using Input = std::unique_ptr<pcx_input, FreeHandle>;
using Options = std::unique_ptr<pcx_options, FreeHandle>;
using Filter = std::unique_ptr<pcx_filter, FreeHandle>;

}  // namespace pcxtest

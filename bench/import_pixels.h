// One import through the C API from memory, its pixels asked for, as the benchmarks of
// whole imports measure it.
#pragma once

#include <benchmark/benchmark.h>

#include "memory_file.h"
#include "pcxhost.h"

namespace bench {

// False when the import or the pixels failed (pcx_last_message says why).
inline bool ImportToPixels(pcx_filter* filter, const Bytes& file) {
  pcx_input* input = nullptr;
  pcx_picture* picture = nullptr;
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  bool done = pcx_input_open_memory(file.data(), file.size(), nullptr, &input) == PCX_OK &&
              pcx_import(filter, input, 0, nullptr, &picture) == PCX_OK &&
              pcx_picture_rgb(picture, &pixels, &stride) == PCX_OK;
  benchmark::DoNotOptimize(pixels);
  pcx_picture_free(picture);
  pcx_input_free(input);
  return done;
}

}  // namespace bench

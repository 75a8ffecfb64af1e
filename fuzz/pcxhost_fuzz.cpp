// pcx_import of any bytes, from memory or from a file the filter opens, with the
// options of fuzz_host.h: reduction, inversion, screen depth, host I/O, strictness,
// and limits small enough that a header asking for more must be refused before it is
// decoded; then what a client asks of the picture. Nothing may stay alive.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  fuzz::Options options(in);
  pcx_filter_prepare(fuzz::Module(), options.get());
  Win16LiveCounts before = Win16GetLiveCounts();
  if (fuzz::Source source(in, options); source.input) {
    pcx_picture* picture = nullptr;
    int status = pcx_import(fuzz::Module(), source.input, 0, options.get(), &picture);
    fuzz::Finish(status, picture, options);
  }
  fuzz::CheckNothingAlive(before);
  return 0;
}

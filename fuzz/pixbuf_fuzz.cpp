// The GdkPixbuf loader through its incremental interface, as GdkPixbuf drives it: the
// file in chunks whose sizes come from a table at the input's end (from the end: 1
// for a caller that asks for no pixels, the table's length, the table). A failed load
// must say why; a loaded pixbuf is the picture's size. Nothing may stay alive. The
// loader imports with the library's limits (100 Mpixels); pictures past the targets'
// largest pixel limit (fuzz_input.h) are not loaded.
#include <testing.h>

#include "fuzz_pixbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  fuzz::PixbufCaller caller;
  caller.cancel = in.Byte() == 1;
  size_t table = std::min<size_t>(in.Byte(), in.size);
  fuzz::Input file{in.data, in.size - table}, chunks{in.data + file.size, table};
  if (fuzz::HostRefuses(file, 1, 24, fuzz::kLargestPixelLimit)) return 0;
  const GdkPixbufModule& loader = fuzz::Loader();
  Win16LiveCounts before = Win16GetLiveCounts();
  bool loaded = fuzz::LoadInChunks(loader, file, chunks, &caller);
  if (loaded && !caller.cancel && !caller.prepared) fuzz::Fail("loaded but not prepared", 0);
  fuzz::CheckNothingAlive(before);
  return 0;
}

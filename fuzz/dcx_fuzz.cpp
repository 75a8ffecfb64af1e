// A DCX file from memory or a file: its page table, every page's range (inside the
// file, past the table), and an import of every page with the options of
// fuzz_host.h, all pages sharing one work budget. Nothing may stay alive.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  fuzz::Options options(in);
  pcx_filter_prepare(fuzz::Module(), options.get());
  Win16LiveCounts before = Win16GetLiveCounts();
  if (fuzz::Source source(in, options); source.input) {
    size_t pages = pcx_input_page_count(source.input);
    for (size_t page = 1; page <= pages; ++page) fuzz::ImportPage(source.input, page, options);
  }
  fuzz::CheckNothingAlive(before);
  return 0;
}

// ReadPCXLine over any stream, with the line layout, the encoding, the number of
// lines and the host's read behaviour taken from the input's last bytes. Each line
// goes into a buffer of exactly planes x bytesPerLine bytes.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "pcx/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  auto block = std::make_unique<FilterBlock>();
  block->header.planes = in.Byte();
  block->header.bytesPerLine = in.Word();
  block->header.encoding = in.Byte() & 1;
  int lines = 1 + in.Byte() % 16;
  fuzz::MemoryHost host(in);
  size_t length = size_t{block->header.planes} * block->header.bytesPerLine;
  if (length > (1u << 18)) return -1;
  std::vector<BYTE> line(length);
  FileSpec fileSpec{};
  block->useHostIO = 1;
  block->hostIO = fuzz::MemoryHost::Proc;
  block->lpFileSpec = &fileSpec;
  block->inPos = IN_BUF_SIZE;
  for (int i = 0; i < lines; ++i) ReadPCXLine(*block, line.data());
  return 0;
}

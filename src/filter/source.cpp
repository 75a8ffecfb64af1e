// The five source operations: every access to the picture's file goes through one
// of them, to the host's I/O procedure or to the file functions.
#include <cstring>

#include "filter/filterblock.h"

HINSTANCE hInstance = 0;
WORD classRegistered = 0;
WORD screenDepth = 0;

namespace {

HFILE FileHandle(const FilterBlock& block) {
  return static_cast<HFILE>(block.lpFileSpec->handle);
}

LONG CallHost(FilterBlock& block, WORD op, LONG value, void* buffer) {
  return block.hostIO(block.lpFileSpec->handle, op, value, buffer);
}

}  // namespace

LONG OpenSource(FilterBlock& block) {
  // No file is open yet: whatever the host's record still holds is not a handle.
  if (block.useHostIO) return block.hostIO(0, HIO_OPEN, 0, block.lpFileSpec->path);
  // The host's path field holds at most 124 bytes; one without its NUL is no path.
  const char* path = block.lpFileSpec->path;
  if (!std::memchr(path, '\0', sizeof block.lpFileSpec->path)) return -1;
  OFSTRUCT scratch;
  return OpenFile(path, &scratch, OF_READ);
}

LONG ReadSource(FilterBlock& block, void* buffer, WORD count) {
  if (block.useHostIO) {
    LONG n = CallHost(block, HIO_READ, count, buffer);
    return n < 0 ? -1 : n;
  }
  UINT n = _lread(FileHandle(block), buffer, count);
  return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<LONG>(n);
}

LONG SeekSourceSet(FilterBlock& block, LONG offset) {
  if (block.useHostIO) return CallHost(block, HIO_SEEK_SET, offset, nullptr);
  return _llseek(FileHandle(block), offset, SEEK_SET);
}

LONG SeekSourceEnd(FilterBlock& block, LONG offset) {
  if (block.useHostIO) return CallHost(block, HIO_SEEK_END, offset, nullptr);
  return _llseek(FileHandle(block), offset, SEEK_END);
}

void CloseSource(FilterBlock& block) {
  if (block.useHostIO) {
    CallHost(block, HIO_CLOSE, 0, nullptr);
    return;
  }
  _lclose(FileHandle(block));
}

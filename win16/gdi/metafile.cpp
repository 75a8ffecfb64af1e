// Finished metafiles: their handles, their bytes in and out of global blocks.
#include "metafile.h"

#include <cstring>
#include <new>

#include "testing.h"
#include "winhost.h"

namespace win16::gdi {
namespace {

HandleTable<Metafile>& Metafiles() {
  static HandleTable<Metafile> table(HandleKind::MetaFile);
  return table;
}

DWORD ReadDword(const BYTE* p) {
  DWORD value;
  std::memcpy(&value, p, 4);
  return value;
}

WORD ReadWord(const BYTE* p) {
  WORD value;
  std::memcpy(&value, p, 2);
  return value;
}

// The metafile's length in bytes when its header is a memory or disk metafile's and
// every record up to META_EOF (or to the end that the header gives) lies inside it;
// 0 otherwise. Bytes behind that end are not part of the metafile.
size_t CheckedLength(std::span<const BYTE> bytes) {
  if (bytes.size() < kHeaderBytes) return 0;
  WORD type = ReadWord(&bytes[0]), headerWords = ReadWord(&bytes[2]), version = ReadWord(&bytes[4]);
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300))
    return 0;
  uint64_t length = uint64_t{ReadDword(&bytes[6])} * 2;
  if (length < kHeaderBytes || length > bytes.size()) return 0;
  size_t offset = kHeaderBytes;
  while (offset < length) {
    if (length - offset < 6) return 0;
    uint64_t recordBytes = uint64_t{ReadDword(&bytes[offset])} * 2;
    if (recordBytes < 6 || recordBytes > length - offset) return 0;
    WORD function = ReadWord(&bytes[offset + 4]);
    offset += recordBytes;
    if (function == META_EOF) break;
  }
  return static_cast<size_t>(length);
}

}  // namespace

HMETAFILE AddMetafile(BYTE* data, size_t size) {
  auto metafile =
      AllocationFails() ? nullptr : std::unique_ptr<Metafile>(new (std::nothrow) Metafile);
  if (!metafile) {
    std::free(data);
    return 0;
  }
  metafile->data = data;
  metafile->size = size;
  HMETAFILE handle = 0;
  try {
    handle = Metafiles().Add(std::move(metafile));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (handle) ++Live().metafiles;
  return handle;
}

Metafile* GetMetafile(HMETAFILE handle) {
  return Metafiles().Get(handle);
}

}  // namespace win16::gdi

using namespace win16::gdi;

BOOL DeleteMetaFile(HMETAFILE handle) {
  if (!Metafiles().Remove(handle)) return FALSE;
  --win16::Live().metafiles;
  return TRUE;
}

HGLOBAL GetMetaFileBits(HMETAFILE handle) {
  Metafile* metafile = GetMetafile(handle);
  if (!metafile || metafile->size > 0x7FFFFFFF) return 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(metafile->size));
  if (!block) return 0;
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return 0;
  }
  std::memcpy(p, metafile->data, metafile->size);
  GlobalUnlock(block);
  DeleteMetaFile(handle);
  return block;
}

// On success the metafile keeps a copy of the bytes and the block is freed; on
// failure the block stays with the caller, unchanged.
HMETAFILE SetMetaFileBits(HGLOBAL block) {
  const BYTE* p = static_cast<const BYTE*>(GlobalLock(block));
  if (!p) return 0;
  size_t length = CheckedLength({p, GlobalSize(block)});
  BYTE* data =
      length && !win16::AllocationFails() ? static_cast<BYTE*>(std::malloc(length)) : nullptr;
  if (data) std::memcpy(data, p, length);
  GlobalUnlock(block);
  HMETAFILE handle = data ? AddMetafile(data, length) : 0;
  if (handle) GlobalFree(block);
  return handle;
}

size_t Win16GetMetaFileSize(HMETAFILE handle) {
  Metafile* metafile = GetMetafile(handle);
  return metafile ? metafile->size : 0;
}

const BYTE* Win16GetMetaFileData(HMETAFILE handle) {
  Metafile* metafile = GetMetafile(handle);
  return metafile ? metafile->data : nullptr;
}

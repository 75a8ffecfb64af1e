// The local heap: small blocks of one 64 KB data segment, behind 16-bit handles.
#include "internal.h"

#include <cstring>

namespace {

// Keeps each block in its own vector behind a handle and uses g_heapUsed to hold the total of
// requested sizes to 65536 bytes. Each vector has one spare byte, so even an empty block has an
// address to lock; LocalSize and LocalFree subtract it again.
constexpr long kHeapLimit = 65536;

struct LocalBlock {
  std::vector<BYTE> data;
  int locks = 0;
};

win16::HandleTable<LocalBlock>& Blocks() {
  static win16::HandleTable<LocalBlock> table(win16::HandleKind::Local);
  return table;
}

long g_heapUsed = 0;

}  // namespace

HLOCAL LocalAlloc(UINT flags, UINT bytes) {
  if (win16::AllocationFails() || g_heapUsed + bytes > kHeapLimit) return 0;
  auto block = std::make_unique<LocalBlock>();
  block->data.assign(static_cast<size_t>(bytes) + 1, (flags & LMEM_ZEROINIT) ? 0 : 0xA5);
  HLOCAL handle = Blocks().Add(std::move(block));
  // Charged only once a handle exists, and without the spare byte; LocalFree must give back
  // exactly this amount.
  if (handle) g_heapUsed += bytes;
  return handle;
}

void* LocalLock(HLOCAL mem) {
  LocalBlock* block = Blocks().Get(mem);
  if (!block || win16::LockFails()) return nullptr;
  ++block->locks;
  return block->data.data();
}

BOOL LocalUnlock(HLOCAL mem) {
  LocalBlock* block = Blocks().Get(mem);
  if (!block || block->locks == 0) return FALSE;
  return --block->locks > 0;
}

// Frees a block even while it is locked.
HLOCAL LocalFree(HLOCAL mem) {
  auto block = Blocks().Remove(mem);
  if (!block) return mem;
  g_heapUsed -= static_cast<long>(block->data.size()) - 1;
  return 0;
}

UINT LocalSize(HLOCAL mem) {
  LocalBlock* block = Blocks().Get(mem);
  return block ? static_cast<UINT>(block->data.size() - 1) : 0;
}

namespace win16 {
long LiveLocalBlocks() { return Blocks().Count(); }
}  // namespace win16

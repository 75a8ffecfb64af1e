// Global memory: moveable blocks behind 16-bit handles, with lock counts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "internal.h"
#include "testing.h"
#include "winhost.h"

namespace {

// Bytes that GlobalReAlloc adds, and small blocks allocated without GMEM_ZEROINIT,
// hold this pattern, so code that relies on them being zero shows itself.
constexpr BYTE kFillPattern = 0xA5;
// Larger blocks from AllocateData without zeroing are left as malloc returned them.
constexpr DWORD kPatternFillLimit = 65536;
constexpr DWORD kMaxBlockSize = 0x7FFFFFFF;

// Owns data, which must come from malloc or calloc because the destructor calls free.
struct GlobalBlock {
  BYTE* data = nullptr;
  DWORD size = 0;
  UINT flags = 0;
  int locks = 0;
  ~GlobalBlock() { std::free(data); }
};

win16::HandleTable<GlobalBlock>& Blocks() {
  static win16::HandleTable<GlobalBlock> table(win16::HandleKind::Global);
  return table;
}

// Start address of every block's data, for GlobalHandle.
std::map<uintptr_t, HGLOBAL>& Addresses() {
  static std::map<uintptr_t, HGLOBAL> addresses;
  return addresses;
}

// Sum of the lock counts of all live blocks; GlobalLock, GlobalUnlock and GlobalFree keep it in
// step.
long g_lockTotal = 0;

// The bytes of all live blocks' data, the most they may be (0: no budget) and the
// most they have been since the budget was set.
size_t g_heldBytes = 0;
size_t g_budget = 0;
size_t g_peakBytes = 0;

bool WithinBudget(size_t held, DWORD bytes) {
  return g_budget == 0 || held + bytes <= g_budget;
}

void Hold(size_t held) {
  g_heldBytes = held;
  g_peakBytes = std::max(g_peakBytes, held);
}

BYTE* AllocateData(DWORD bytes, bool zero) {
  // One spare byte keeps zero-sized blocks at a real, distinct address.
  size_t size = static_cast<size_t>(bytes) + 1;
  BYTE* data = static_cast<BYTE*>(zero ? std::calloc(size, 1) : std::malloc(size));
  if (data && !zero && bytes <= kPatternFillLimit) std::memset(data, kFillPattern, size);
  return data;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  if (win16::AllocationFails() || bytes > kMaxBlockSize || !WithinBudget(g_heldBytes, bytes))
    return 0;
  auto block = std::make_unique<GlobalBlock>();
  block->data = AllocateData(bytes, flags & GMEM_ZEROINIT);
  if (!block->data) return 0;
  block->size = bytes;
  block->flags = flags;
  BYTE* data = block->data;
  HGLOBAL handle = Blocks().Add(std::move(block));
  if (!handle) return 0;
  Addresses()[reinterpret_cast<uintptr_t>(data)] = handle;
  Hold(g_heldBytes + bytes);
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags) {
  GlobalBlock* block = Blocks().Get(mem);
  if (!block) return 0;
  if (flags & GMEM_MODIFY) {
    block->flags = (block->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
    return mem;
  }
  // A locked block cannot move: a re-size to its own size leaves it where it is,
  // any other is refused.
  if (block->locks > 0) return bytes == block->size ? mem : 0;
  size_t others = g_heldBytes - block->size;
  if (win16::AllocationFails() || bytes > kMaxBlockSize ||
      (bytes > block->size && !WithinBudget(others, bytes)))
    return 0;
  BYTE* data = AllocateData(bytes, false);
  if (!data) return 0;
  DWORD kept = bytes < block->size ? bytes : block->size;
  std::memcpy(data, block->data, kept);
  std::memset(data + kept, (flags & GMEM_ZEROINIT) ? 0 : kFillPattern, bytes - kept + 1);
  Addresses().erase(reinterpret_cast<uintptr_t>(block->data));
  std::free(block->data);
  block->data = data;
  block->size = bytes;
  Addresses()[reinterpret_cast<uintptr_t>(data)] = mem;
  Hold(others + bytes);
  return mem;
}

void* GlobalLock(HGLOBAL mem) {
  GlobalBlock* block = Blocks().Get(mem);
  if (!block || win16::LockFails()) return nullptr;
  ++block->locks;
  ++g_lockTotal;
  return block->data;
}

// Returns TRUE only while locks remain, so FALSE means either the last unlock or a refused call.
BOOL GlobalUnlock(HGLOBAL mem) {
  GlobalBlock* block = Blocks().Get(mem);
  if (!block || block->locks == 0) return FALSE;
  --block->locks;
  --g_lockTotal;
  return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  auto block = Blocks().Remove(mem);
  if (!block) return mem;
  g_lockTotal -= block->locks;
  g_heldBytes -= block->size;
  Addresses().erase(reinterpret_cast<uintptr_t>(block->data));
  return 0;
}

HGLOBAL GlobalHandle(const void* address) {
  return Win16FindBlock(address, nullptr);
}

HGLOBAL Win16FindBlock(const void* address, DWORD* offset) {
  if (offset) *offset = 0;
  auto& addresses = Addresses();
  // Finds the first block starting beyond the address, then steps back to the last one starting at
  // or before it.
  auto it = addresses.upper_bound(reinterpret_cast<uintptr_t>(address));
  if (it == addresses.begin()) return 0;
  --it;
  GlobalBlock* block = Blocks().Get(it->second);
  uintptr_t at = reinterpret_cast<uintptr_t>(address) - it->first;
  // A 16-byte block matches offsets 0 to 15, not its spare byte; a zero-sized block matches only
  // its start.
  if (!block || at >= block->size + (block->size == 0 ? 1 : 0)) return 0;
  if (offset) *offset = static_cast<DWORD>(at);
  return it->second;
}

DWORD GlobalSize(HGLOBAL mem) {
  GlobalBlock* block = Blocks().Get(mem);
  return block ? block->size : 0;
}

// The low byte holds the lock count modulo 256, so 257 locks read as 1.
UINT GlobalFlags(HGLOBAL mem) {
  GlobalBlock* block = Blocks().Get(mem);
  if (!block) return 0;
  return static_cast<UINT>((block->locks & 0xFF) | (block->flags & GMEM_DISCARDABLE));
}

void Win16SetGlobalBudget(size_t bytes) {
  g_budget = bytes;
  g_peakBytes = g_heldBytes;
}

size_t Win16GetGlobalBudget() {
  return g_budget;
}

size_t Win16GetGlobalPeak() {
  return g_peakBytes;
}

namespace win16 {
long LiveGlobalBlocks() {
  return Blocks().Count();
}
long LiveGlobalLocks() {
  return g_lockTotal;
}
}  // namespace win16

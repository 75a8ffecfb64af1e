// Resources of a module: found by type and name (names case-blind, "#123" the same as
// the id 123), loaded into global memory.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "internal.h"

namespace {

// An id given as an int resource or as "#digits"; 0 for a name.
WORD IdOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return LOWORD(name);
  if (name[0] != '#' || name[1] == '\0') return 0;
  char* end;
  unsigned long id = std::strtoul(name + 1, &end, 10);
  return *end == '\0' && id > 0 && id <= 0xFFFF ? static_cast<WORD>(id) : 0;
}

bool SameName(LPCSTR a, LPCSTR b) {
  if (!a || !b) return false;
  WORD ia = IdOf(a), ib = IdOf(b);
  if (ia || ib) return ia == ib;
  return strcasecmp(a, b) == 0;
}

std::span<const MODULERESOURCE> ResourcesOf(HINSTANCE instance) {
  const MODULEDEFINITION* d = Win16GetModuleDefinition(instance);
  if (!d || !d->resources || d->resourceCount <= 0) return {};
  return std::span<const MODULERESOURCE>(d->resources, d->resourceCount);
}

const MODULERESOURCE* ByHandle(HINSTANCE instance, HRSRC resource) {
  std::span<const MODULERESOURCE> resources = ResourcesOf(instance);
  return resource >= 1 && resource <= resources.size() ? &resources[resource - 1] : nullptr;
}

}  // namespace

namespace win16 {
const MODULERESOURCE* FindModuleResource(HINSTANCE instance, LPCSTR name, LPCSTR type) {
  if (!name || !type) return nullptr;
  for (const MODULERESOURCE& r : ResourcesOf(instance))
    if (SameName(r.type, type) && SameName(r.name, name)) return &r;
  return nullptr;
}
}  // namespace win16

// A resource handle is its place in the module's table, counted from 1.
HRSRC FindResource(HINSTANCE instance, LPCSTR name, LPCSTR type) {
  const MODULERESOURCE* found = win16::FindModuleResource(instance, name, type);
  if (!found) return 0;
  return static_cast<HRSRC>(found - ResourcesOf(instance).data() + 1);
}

HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource) {
  const MODULERESOURCE* r = ByHandle(instance, resource);
  if (!r) return 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, r->size);
  if (!block) return 0;
  void* data = GlobalLock(block);
  if (!data) {
    GlobalFree(block);
    return 0;
  }
  if (r->size) std::memcpy(data, r->data, r->size);
  GlobalUnlock(block);
  return block;
}

void* LockResource(HGLOBAL resource) {
  return GlobalLock(resource);
}

BOOL FreeResource(HGLOBAL resource) {
  return GlobalFree(resource) != 0;
}

DWORD SizeofResource(HINSTANCE instance, HRSRC resource) {
  const MODULERESOURCE* r = ByHandle(instance, resource);
  return r ? r->size : 0;
}

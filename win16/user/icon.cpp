// Icons and cursors: LoadIcon and LoadCursor. A module's icon is found through its
// group resource and loaded once; its handle lives until the module is freed. The
// system's icons and cursors (instance 0) have handles but no picture.
#include <map>
#include <tuple>

#include "user/user.h"

namespace win16::user {
namespace {

constexpr WORD kFirstStockId = 32512;
constexpr WORD kLastStockId = 32650;
constexpr size_t kGroupHeader = 6;
constexpr size_t kGroupIconEntry = 14;

HandleTable<Icon>& Icons() {
  static HandleTable<Icon> table(HandleKind::Icon);
  return table;
}

// (instance, resource or stock id, cursor?) to handle, so each is loaded once.
using IconKey = std::tuple<HINSTANCE, uintptr_t, bool>;
std::map<IconKey, HICON>& Loaded() {
  static std::map<IconKey, HICON> loaded;
  return loaded;
}

HICON Share(const IconKey& key, Icon icon) {
  auto it = Loaded().find(key);
  if (it != Loaded().end()) return it->second;
  HICON handle = Icons().Add(std::make_unique<Icon>(icon));
  if (handle) Loaded()[key] = handle;
  return handle;
}

HICON LoadStock(LPCSTR name, bool cursor) {
  if (!IS_INTRESOURCE(name)) return 0;
  WORD id = LOWORD(name);
  if (id < kFirstStockId || id > kLastStockId) return 0;
  return Share(IconKey{0, id, cursor}, Icon{});
}

WORD ReadWord(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

// The group's entry to use: the first of 32 pixels across, else the first.
bool PickGroupEntry(const MODULERESOURCE& group, size_t* entry) {
  if (group.size < kGroupHeader) return false;
  WORD count = ReadWord(group.data + 4);
  if (count == 0 || group.size < kGroupHeader + count * kGroupIconEntry) return false;
  *entry = kGroupHeader;
  for (WORD i = 0; i < count; ++i) {
    size_t at = kGroupHeader + i * kGroupIconEntry;
    if (group.data[at] == 32) {
      *entry = at;
      break;
    }
  }
  return true;
}

HICON LoadFromModule(HINSTANCE instance, LPCSTR name, bool cursor) {
  const MODULERESOURCE* group =
      FindModuleResource(instance, name, MAKEINTRESOURCE(cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON));
  size_t entry;
  if (!group || !PickGroupEntry(*group, &entry)) return 0;
  WORD id = ReadWord(group->data + entry + 12);
  const MODULERESOURCE* image = FindModuleResource(instance, MAKEINTRESOURCE(id),
                                                   MAKEINTRESOURCE(cursor ? RT_CURSOR : RT_ICON));
  if (!image) return 0;
  Icon icon;
  if (!cursor) {
    icon.image = std::span<const BYTE>(image->data, image->size);
    icon.width = group->data[entry] ? group->data[entry] : 256;
    icon.height = group->data[entry + 1] ? group->data[entry + 1] : 256;
  }
  return Share(IconKey{instance, reinterpret_cast<uintptr_t>(image), cursor}, icon);
}

}  // namespace

const Icon* FindIcon(HICON icon) {
  return Icons().Get(icon);
}

void ReleaseModuleIcons(HINSTANCE instance) {
  // Painting still pending may show the icons that go.
  for (HWND window : TopLevelWindows())
    if (Window* w = FindWindow(window); w && w->surface) FinishAllPaint(*w->surface);
  auto& loaded = Loaded();
  for (auto it = loaded.begin(); it != loaded.end();) {
    if (std::get<0>(it->first) == instance && instance != 0) {
      Icons().Remove(it->second);
      it = loaded.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace win16::user

using namespace win16::user;

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
  if (!name) return 0;
  return instance ? LoadFromModule(instance, name, false) : LoadStock(name, false);
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
  if (!name) return 0;
  return instance ? LoadFromModule(instance, name, true) : LoadStock(name, true);
}

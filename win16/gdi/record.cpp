// Metafile recording: one writer appends every record and keeps the header's counts;
// the recorded calls are thin wrappers that hand it their parameters.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "metafile.h"

namespace win16::gdi {
namespace {

// Builds a metafile in memory behind a recorder device context. CreateMetaFile makes the context,
// lists its handle and leaves a gap for the header; the recording calls then append through
// WriteRecord, which gets its room from Reserve. An object gets a slot number when it is first
// selected, and ForgetRecordedObject gives that number back in the listed recordings.
// CloseMetaFile appends the end record, fills in the header and passes the bytes on. Running out
// of room or slots sets r.failed, after which Reserve refuses, so the close fails too.
constexpr size_t kFirstCapacity = 4096;
constexpr size_t kLargeStart = size_t{1} << 20;
constexpr size_t kLargeStep = size_t{64} << 20;
constexpr size_t kMaxBytes = size_t{0xFFFFFFFF} * 2;  // mtSize counts words in 32 bits
constexpr size_t kMaxSlots = 0xFFFF;                  // mtNoObjects is a word

void PutWord(BYTE* p, WORD value) {
  std::memcpy(p, &value, 2);
}
void PutDword(BYTE* p, DWORD value) {
  std::memcpy(p, &value, 4);
}

// Room for `more` bytes; the storage doubles, so a long recording is copied a
// bounded number of times in all.
bool Reserve(Recorder& r, size_t more) {
  // Compares with the room that is left instead of adding first, so a huge `more` cannot wrap the
  // sum.
  if (r.failed || more > kMaxBytes - r.size) return r.failed = true, false;
  size_t needed = r.size + more;
  if (needed <= r.capacity) return true;
  // A first call for 18 bytes gets 4096; a full 4096-byte buffer that needs 8 more goes to 8192.
  // At 1 MB the doubling asks for 2 MB, which the step below turns into 64 MB.
  size_t capacity = std::min(std::max({needed, r.capacity * 2, kFirstCapacity}), kMaxBytes);
  if (AllocationFails()) return r.failed = true, false;
  BYTE* data = nullptr;
  // Past a megabyte the storage grows to kLargeStep at once: address space costs
  // nothing until it is written, and storage that seldom moves keeps its large pages.
  if (capacity > kLargeStart && capacity < kLargeStep) {
    data = static_cast<BYTE*>(std::realloc(r.data, kLargeStep));
    if (data) capacity = kLargeStep;
  }
  // A failed realloc leaves r.data valid, so the smaller size can still be tried, and a second
  // failure loses nothing already recorded.
  if (!data) data = static_cast<BYTE*>(std::realloc(r.data, capacity));
  if (!data) return r.failed = true, false;
  AdviseLargePages(data, capacity);
  r.data = data;
  r.capacity = capacity;
  return true;
}

int SlotOf(const Recorder& r, HGDIOBJ object) {
  auto it = r.indexOf.find(object);
  return it == r.indexOf.end() ? -1 : it->second;
}

// Takes the lowest free slot because a player also puts each created object in the lowest free
// entry of its table; the two numberings must stay in step.
int TakeSlot(Recorder& r, HGDIOBJ object) {
  size_t slot = r.freeSlots.Lowest();
  if (slot == kMaxSlots) return r.failed = true, -1;
  try {
    if (slot == r.slots.size()) r.slots.push_back(0);
    r.indexOf.emplace(object, static_cast<int>(slot));
  } catch (const std::bad_alloc&) {
    return r.failed = true, -1;
  }
  r.slots[slot] = object;
  r.freeSlots.Take(slot);
  // Since the lowest slot is reused first, the peak number of live objects is also the table size
  // a player needs: create three, delete one, create one, and it stays 3.
  r.maxSlots = std::max(r.maxSlots, r.indexOf.size());
  return static_cast<int>(slot);
}

// The device contexts recording now.
std::vector<HDC>& Recordings() {
  static std::vector<HDC> recordings;
  return recordings;
}

// Writes the creation record for a brush, pen or palette. Another kind of object returns false
// without setting r.failed, so the recording can go on.
bool RecordCreation(Recorder& r, HGDIOBJ object) {
  if (const Brush* b = Get<Brush>(object))
    return WriteRecord(r, META_CREATEBRUSHINDIRECT,
                       {W(b->hollow ? BS_NULL : BS_SOLID), Lo(b->color), Hi(b->color), 0});
  if (const Pen* p = Get<Pen>(object))
    return WriteRecord(r, META_CREATEPENINDIRECT,
                       {W(p->style), W(p->width), 0, Lo(p->color), Hi(p->color)});
  if (const Palette* p = Get<Palette>(object)) {
    auto entries = std::as_bytes(std::span(p->entries));
    return WriteRecord(r, META_CREATEPALETTE, {0x0300, W(p->entries.size())},
                       {{reinterpret_cast<const BYTE*>(entries.data()), entries.size()}});
  }
  return false;
}

// The object's index in this metafile, recording its creation on first use.
int EnsureRecorded(Recorder& r, HGDIOBJ object) {
  int slot = SlotOf(r, object);
  if (slot >= 0) return slot;
  // The creation record must come before any record that names the slot.
  if (!RecordCreation(r, object)) return -1;
  return TakeSlot(r, object);
}

}  // namespace

bool WriteRecord(Recorder& r, WORD function, std::initializer_list<WORD> params,
                 std::initializer_list<std::span<const BYTE>> pieces) {
  size_t pieceBytes = 0;
  for (auto piece : pieces) pieceBytes += piece.size();
  // Three header words' worth of bytes, the parameters, then the pieces back to back with one pad
  // byte if their total is odd. One parameter and a 3-byte piece give 6 + 2 + 3 + 1 = 12 bytes,
  // stored as 6 words.
  size_t bytes = 6 + params.size() * 2 + pieceBytes + (pieceBytes & 1);
  if (!Reserve(r, bytes)) return false;
  BYTE* p = r.data + r.size;
  PutDword(p, static_cast<DWORD>(bytes / 2));
  PutWord(p + 4, function);
  p += 6;
  for (WORD param : params) PutWord(p, param), p += 2;
  for (auto piece : pieces) {
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  if (pieceBytes & 1) *p = 0;
  r.size += bytes;
  r.maxRecord = std::max(r.maxRecord, static_cast<DWORD>(bytes / 2));
  return true;
}

bool Record(DeviceContext& dc, WORD function, std::initializer_list<WORD> params,
            std::initializer_list<std::span<const BYTE>> pieces) {
  return WriteRecord(*dc.recorder, function, params, pieces);
}

bool RecordSelectObject(DeviceContext& dc, HGDIOBJ object) {
  int slot = EnsureRecorded(*dc.recorder, object);
  return slot >= 0 && Record(dc, META_SELECTOBJECT, {W(slot)});
}

bool RecordSelectPalette(DeviceContext& dc, HPALETTE palette) {
  int slot = EnsureRecorded(*dc.recorder, palette);
  return slot >= 0 && Record(dc, META_SELECTPALETTE, {W(slot)});
}

bool RecordRealizePalette(DeviceContext& dc) {
  return Record(dc, META_REALIZEPALETTE, {});
}

// Must run while the handle still identifies the object, and needs each listed context to be alive
// with its recorder. Recordings that never used the object are skipped.
void ForgetRecordedObject(HGDIOBJ object) {
  for (HDC handle : Recordings()) {
    Recorder& r = *GetDeviceContext(handle)->recorder;
    int slot = SlotOf(r, object);
    if (slot < 0) continue;
    WriteRecord(r, META_DELETEOBJECT, {W(slot)});
    r.slots[slot] = 0;
    r.indexOf.erase(object);
    r.freeSlots.Free(slot);
  }
}

// Lowers the live count even if the handle was never listed, so it must run once for each
// recording that was counted.
void ForgetRecording(HDC dc) {
  std::vector<HDC>& recordings = Recordings();
  recordings.erase(std::remove(recordings.begin(), recordings.end(), dc), recordings.end());
  --Live().metafiles;
}

}  // namespace win16::gdi

using namespace win16::gdi;

HDC CreateMetaFile(LPCSTR fileName) {
  if (fileName) return 0;
  DeviceContext* dc = nullptr;
  HDC handle = CreateDeviceContext(DcKind::Recorder, &dc);
  if (!handle) return 0;
  dc->recorder.reset(new (std::nothrow) Recorder);
  if (!dc->recorder) {
    DeleteDC(handle);
    return 0;
  }
  ++win16::Live().metafiles;
  Recorder& r = *dc->recorder;
  bool listed = false;
  try {
    Recordings().push_back(handle);
    listed = true;
  } catch (const std::bad_alloc&) {
  }
  if (!listed || !Reserve(r, kHeaderBytes)) {
    DeleteDC(handle);
    return 0;
  }
  // Records start after the header, whose counts are known only at the close.
  r.size = kHeaderBytes;
  return handle;
}

HMETAFILE CloseMetaFile(HDC handle) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc || !dc->recorder) return 0;
  Recorder& r = *dc->recorder;
  if (!WriteRecord(r, META_EOF, {})) {
    DeleteDC(handle);
    return 0;
  }
  METAHEADER header{1, 9, 0x0300, static_cast<DWORD>(r.size / 2), W(r.maxSlots), r.maxRecord, 0};
  std::memcpy(r.data, &header, kHeaderBytes);
  // Trims the spare capacity; if that fails, the larger buffer is kept.
  if (BYTE* shrunk = static_cast<BYTE*>(std::realloc(r.data, r.size))) r.data = shrunk;
  // Detaches the buffer from the recorder before DeleteDC disposes of the context.
  BYTE* data = std::exchange(r.data, nullptr);
  HMETAFILE metafile = AddMetafile(data, r.size);
  DeleteDC(handle);
  return metafile;
}

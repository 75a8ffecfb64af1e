/*
 * Writes a metafile either byte for byte or in a portable form, where bitmaps coloured through the
 * selected palette carry their own RGB table and a final inversion is folded into the bitmaps. The
 * portable form takes two walks over the records. The first computes the sizes the header needs
 * and decides whether the inversion can be folded; the second writes. Both track palettes and plan
 * bitmaps with the same code, and must keep doing so, or the header's sizes would not match the
 * records written.
 */
#include "portable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "metafile_records.h"

namespace {

// The metafile's object table, as far as palettes go: which slots are taken and
// the entries of those that hold palettes.
struct ObjectSlot {
  bool used = false;
  bool palette = false;
  std::vector<PALETTEENTRY> entries;
};

struct PaletteTracker {
  std::vector<ObjectSlot> slots;
  int selected = -1;  // slot of the selected palette; -1: none, or not known

  // The pointer leads into `slots`, so a later Create or Apply can invalidate it or change the
  // colours behind it.
  const std::vector<PALETTEENTRY>* SelectedEntries() const {
    return selected >= 0 ? &slots[selected].entries : nullptr;
  }
  void Create(const MetaRecord& record);
  void Apply(const MetaRecord& record);
};

// An object takes the lowest free slot, or a new one at the end. Pens, brushes and other objects
// take slots too, because later records name palettes by slot number and would otherwise hit the
// wrong one.
void PaletteTracker::Create(const MetaRecord& record) {
  auto free = std::find_if(slots.begin(), slots.end(), [](const ObjectSlot& s) { return !s.used; });
  if (free == slots.end()) free = slots.insert(slots.end(), ObjectSlot{});
  *free = ObjectSlot{true, record.function == META_CREATEPALETTE, {}};
  if (!free->palette) return;
  // The count the record states is capped by what it holds: two words precede the entries and each
  // entry takes two, so 12 parameter words give at most 5 colours.
  size_t count = std::min<size_t>(record.Param(1), (record.paramCount() - 2) / 2);
  free->entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    DWORD e = record.LongParam(2 + 2 * i);
    free->entries[i] = {static_cast<BYTE>(e), static_cast<BYTE>(e >> 8), static_cast<BYTE>(e >> 16),
                        0};
  }
}

void PaletteTracker::Apply(const MetaRecord& record) {
  if (CreatesObject(record.function)) return Create(record);
  WORD slot = record.Param(0);
  bool known = slot < slots.size() && slots[slot].used;
  switch (record.function) {
    case META_SELECTPALETTE:
      // A slot that is free or holds another kind of object selects nothing, so palette-coloured
      // bitmaps are then left unresolved.
      selected = known && slots[slot].palette ? slot : -1;
      break;
    case META_DELETEOBJECT:
      if (known) slots[slot] = ObjectSlot{};
      if (slot == selected) selected = -1;
      break;
    case META_SETPALENTRIES:
      if (selected >= 0) {
        std::vector<PALETTEENTRY>& entries = slots[selected].entries;
        size_t count = std::min<size_t>(record.Param(1), (record.paramCount() - 2) / 2);
        // Entries past the palette's end are dropped: 10 colours from index 250 in a palette of
        // 256 change only 250 to 255.
        for (size_t i = 0; i < count && record.Param(0) + i < entries.size(); ++i) {
          DWORD e = record.LongParam(2 + 2 * i);
          entries[record.Param(0) + i] = {static_cast<BYTE>(e), static_cast<BYTE>(e >> 8),
                                          static_cast<BYTE>(e >> 16), 0};
        }
      }
      break;
    case 0x0139:  // ResizePalette
    case 0x0436:  // AnimatePalette
      // The effect of these records is not tracked. Forgetting the selection keeps the bitmaps
      // that follow from being resolved with outdated colours.
      selected = -1;
      break;
    default:
      break;
  }
}

// How one bitmap record is written.
struct DibPlan {
  DibRecord dib;
  // Points into the tracker's slots, so a plan must be used before the tracker applies another
  // record.
  const std::vector<PALETTEENTRY>* palette;  // resolves DIB_PAL_COLORS
  bool rewrite;                              // the portable form differs from the record
  bool invertible;                           // an inversion can be applied to its table or pixels
  size_t tableEntries;                       // in the rewritten record
  size_t size;                               // bytes of the rewritten record
};

// The bitmaps the platform's player draws; it skips others, so they are kept as they
// are: rewritten (a colour use made DIB_RGB_COLORS) or given an inversion, they would
// draw otherwise.
bool PlayerDraws(const DibRecord& dib) {
  const BITMAPINFOHEADER& h = dib.info;
  int bits = h.biBitCount;
  // INT32_MIN is refused because its absolute value does not fit in 32 bits.
  return h.biSize == sizeof h && h.biPlanes == 1 && h.biCompression == BI_RGB &&
         (bits == 1 || bits == 4 || bits == 8 || bits == 24) && h.biWidth > 0 && h.biHeight != 0 &&
         h.biHeight != INT32_MIN && (dib.usage == DIB_RGB_COLORS || dib.usage == DIB_PAL_COLORS);
}

// Whether the source rectangle lies in the bitmap, so that the player paints every
// pixel of the destination: it leaves those whose source falls outside as they are.
bool SourceInBitmap(const DibRecord& dib) {
  // 64-bit values keep the sums below from overflowing.
  int64_t x = dib.xSrc, width = dib.srcWidth, y = dib.ySrc, height = dib.srcHeight;
  // A negative extent is a mirrored source, turned into the same span with a positive width: x 10
  // and width -10 become x 0 and width 10. The position must move before the sign changes.
  if (width < 0) x += width, width = -width;
  if (height < 0) y += height, height = -height;
  return width > 0 && height > 0 && x >= 0 && y >= 0 && x + width <= dib.info.biWidth &&
         y + height <= std::abs(int64_t{dib.info.biHeight});
}

std::optional<DibPlan> PlanDib(const MetaRecord& record, const PaletteTracker& palettes) {
  std::optional<DibRecord> dib = ParseStretchDib(record);
  if (!dib || !PlayerDraws(*dib)) return {};
  DibPlan plan{*dib, palettes.SelectedEntries(), false, false, 0, 0};
  bool indexed = dib->info.biBitCount <= 8;
  bool paletteColours = dib->usage == DIB_PAL_COLORS;
  if (indexed) {
    plan.tableEntries = dib->tableEntries;
    // Without a known palette the indices cannot be turned into colours, so the record stays as it
    // is.
    plan.rewrite = paletteColours && plan.palette;
    // The player draws an index past the table black, which an inverted table would
    // not turn white.
    bool everyIndex = dib->tableEntries >= size_t{1} << dib->info.biBitCount;
    // Inverting the table needs known colours and an entry for each possible pixel value: 16 for a
    // 4-bit bitmap, 256 for an 8-bit one.
    plan.invertible = (!paletteColours || plan.palette) && everyIndex;
  } else {
    // Pixels of 24 bits hold their own colours, so a table is dropped (`tableEntries` stays 0) and
    // an inversion goes into the pixels.
    plan.rewrite = dib->tableEntries > 0 || paletteColours;
    plan.invertible = true;
  }
  plan.invertible =
      plan.invertible && SourceInBitmap(*dib) && (dib->rop == SRCCOPY || dib->rop == SRCAND);
  // Each rewritten entry takes 4 bytes, where a palette index took 2: a table of 256 grows from
  // 512 to 1024 bytes.
  plan.size = dib->tableOffset + plan.tableEntries * 4 + dib->bitsSize;
  return plan;
}

// A state record: draws nothing, and changes nothing about where or how the bitmaps
// around it land.
bool DrawsNothing(WORD function) {
  switch (function) {
    case META_CREATEPALETTE:
    case META_SELECTPALETTE:
    case META_REALIZEPALETTE:
    case META_SETPALENTRIES:
    case META_SELECTOBJECT:
    case META_DELETEOBJECT:
    case META_SETBKMODE:
    case META_SETBKCOLOR:
    case META_SETTEXTCOLOR:
    case META_SETSTRETCHBLTMODE:
    case META_SETPOLYFILLMODE:
      return true;
    default:
      return CreatesObject(function);
  }
}

bool IsInversion(const MetaRecord& record) {
  // The parameter count is tested before the raster operation is read, so a short record is not
  // read past its end.
  return record.function == META_PATBLT && record.paramCount() >= 6 &&
         record.LongParam(0) == DSTINVERT;
}

// The walk's findings: whether the inversion can be folded into the bitmaps, and
// the size of the rewritten metafile.
struct Survey {
  bool fold = false;
  // Counted from the start of the metafile; the second walk recognises the record by it.
  size_t inversionOffset = 0;
  size_t inversionBytes = 0;
  size_t totalBytes = 0;
  size_t maxRecordBytes = 0;
};

// Sums the areas of the destinations and keeps their bounding box. Strips of 100 x 50 at rows 0
// and 50 give 10,000 and the box 100 x 100, so they match an inversion of that square; a gap
// between them would leave the sum short.
struct Area {
  long long area = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty = true;

  void Add(const RECT& r) {
    // The cast widens the first factor, so the product is computed in 64 bits.
    area += static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    left = empty ? r.left : std::min<int>(left, r.left);
    top = empty ? r.top : std::min<int>(top, r.top);
    right = empty ? r.right : std::max<int>(right, r.right);
    bottom = empty ? r.bottom : std::max<int>(bottom, r.bottom);
    empty = false;
  }
  bool Tiles(const RECT& r) const {
    return !empty && left == r.left && top == r.top && right == r.right && bottom == r.bottom &&
           area == static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
  }
};

// Folding requires that each drawing record before the inversion is an invertible bitmap, that
// their destinations match its rectangle, that there is exactly one inversion, and that nothing is
// drawn after it. Anything else keeps the inversion as a record. The result is empty when the walk
// over the records fails.
std::optional<Survey> SurveyRecords(const MetaFileView& view) {
  Survey survey;
  PaletteTracker palettes;
  Area drawn;
  bool foldable = true;
  int inversions = 0;
  // Starts with the header and the end record, which the second walk writes itself.
  size_t total = view.headerWords * size_t{2} + kRecordHead;
  size_t largest = kRecordHead;
  auto visit = [&](const MetaRecord& record) {
    size_t size = record.bytes.size();
    size_t offset = static_cast<size_t>(record.bytes.data() - view.bytes.data());
    if (record.function == META_STRETCHDIB) {
      std::optional<DibPlan> plan = PlanDib(record, palettes);
      if (plan && plan->rewrite) size = plan->size;
      // A bitmap after the inversion must not be inverted, so it rules folding out.
      foldable = foldable && inversions == 0 && plan && plan->invertible;
      if (auto dest = RecordDestination(record)) drawn.Add(*dest);
    } else if (IsInversion(record)) {
      ++inversions;
      RECT target = *RecordDestination(record);
      foldable = foldable && inversions == 1 && drawn.Tiles(target);
      survey.inversionOffset = offset;
      survey.inversionBytes = size;
    } else if (!DrawsNothing(record.function)) {
      foldable = false;
    }
    // Applied after planning, so a bitmap sees the palette state left by the records before it.
    palettes.Apply(record);
    total += size;
    largest = std::max(largest, size);
  };
  if (!ForEachRecord(view, visit)) return {};
  survey.fold = foldable && inversions == 1;
  // A folded inversion is not written, so its bytes leave the total.
  if (survey.fold) total -= survey.inversionBytes;
  survey.totalBytes = total;
  survey.maxRecordBytes = largest;
  return survey;
}

// For palette colours `plan.palette` must be set, which `rewrite` and `invertible` both ensure for
// indexed bitmaps. An index past the palette gives black, or white when inverted.
RGBQUAD TableEntry(const DibPlan& plan, const MetaRecord& record, size_t i, bool invert) {
  const BYTE* table = record.bytes.data() + plan.dib.tableOffset;
  RGBQUAD q{};
  if (plan.dib.usage == DIB_PAL_COLORS) {
    WORD index = LoadWord(table + 2 * i);
    if (index < plan.palette->size()) {
      const PALETTEENTRY& e = (*plan.palette)[index];
      q = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
    }
  } else {
    std::memcpy(&q, table + 4 * i, 4);
  }
  if (invert) {
    q.rgbBlue = static_cast<BYTE>(~q.rgbBlue);
    q.rgbGreen = static_cast<BYTE>(~q.rgbGreen);
    q.rgbRed = static_cast<BYTE>(~q.rgbRed);
  }
  return q;
}

void WriteInvertedBytes(ByteSink& sink, std::span<const BYTE> bytes) {
  while (!bytes.empty()) {
    // Works in pieces no larger than the sink's buffer, since each piece is reserved there whole.
    size_t n = std::min(bytes.size(), ByteSink::kBufferSize);
    BYTE* out = sink.Reserve(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(~bytes[i]);
    sink.Commit(n);
    bytes = bytes.subspan(n);
  }
}

void WriteDib(ByteSink& sink, const MetaRecord& record, const DibPlan& plan, bool invert) {
  BYTE head[kRecordHead + kStretchDibParams];
  std::memcpy(head, record.bytes.data(), sizeof head);
  // Record sizes count 16-bit words, hence the halving.
  StoreLong(head, static_cast<DWORD>(plan.size / 2));
  StoreWord(head + kRecordHead + 4, DIB_RGB_COLORS);
  // Over the white the inversion assumes, AND with the source is a copy of it; a
  // reader draws an inverted colour table in an AND as a mask and shows nothing.
  if (invert && plan.dib.rop == SRCAND) StoreLong(head + kRecordHead, SRCCOPY);
  sink.Write(head, sizeof head);
  BITMAPINFOHEADER info = plan.dib.info;
  // The table is left out above 8 bits, so its counts must be 0 or a reader would take pixels for
  // colours.
  if (info.biBitCount > 8) info.biClrUsed = info.biClrImportant = 0;
  sink.Write(&info, sizeof info);
  sink.Write(
      record.bytes.subspan(plan.dib.infoOffset + sizeof info, plan.dib.info.biSize - sizeof info));
  for (size_t i = 0; i < plan.tableEntries; ++i) {
    RGBQUAD q = TableEntry(plan, record, i, invert);
    sink.Write(&q, sizeof q);
  }
  std::span<const BYTE> bits = record.bytes.subspan(plan.dib.bitsOffset);
  // Indexed bitmaps were already inverted through their table; inverting their pixels as well
  // would select other entries.
  if (invert && info.biBitCount > 8)
    WriteInvertedBytes(sink, bits);
  else
    sink.Write(bits);
}

void WriteHeader(ByteSink& sink, const MetaFileView& view, const Survey& survey) {
  // Copying the header keeps its other fields; only the total size and the largest record, both in
  // words, are replaced.
  std::vector<BYTE> head(view.bytes.begin(), view.bytes.begin() + view.headerWords * 2);
  StoreLong(head.data() + 6, static_cast<DWORD>(survey.totalBytes / 2));
  StoreLong(head.data() + 12, static_cast<DWORD>(survey.maxRecordBytes / 2));
  sink.Write(head.data(), head.size());
}

// Unchanged records are not written one by one: `pending` marks where the current unchanged run
// starts, and the run is flushed when a record must be replaced or dropped, and again at the end.
void WritePortableRecords(ByteSink& sink, const MetaFileView& view, const Survey& survey) {
  WriteHeader(sink, view, survey);
  PaletteTracker palettes;
  const BYTE* pending = view.bytes.data() + view.headerWords * 2;  // records kept as they are
  const BYTE* end = pending;
  bool beforeInversion = true;
  auto flushPending = [&](const BYTE* upTo) {
    sink.Write(pending, static_cast<size_t>(upTo - pending));
  };
  ForEachRecord(view, [&](const MetaRecord& record) {
    const BYTE* start = record.bytes.data();
    end = start + record.bytes.size();
    size_t offset = static_cast<size_t>(start - view.bytes.data());
    if (survey.fold && offset == survey.inversionOffset) {
      flushPending(start);
      // Moving `pending` past the inversion without writing it is what drops the record.
      pending = start + record.bytes.size();
      beforeInversion = false;
    } else if (record.function == META_STRETCHDIB) {
      std::optional<DibPlan> plan = PlanDib(record, palettes);
      bool invert = survey.fold && beforeInversion;
      // A bitmap that needs neither change stays in the pending run, its bytes untouched.
      if (plan && (plan->rewrite || invert)) {
        flushPending(start);
        WriteDib(sink, record, *plan, invert);
        pending = start + record.bytes.size();
      }
    }
    palettes.Apply(record);
  });
  // The end record: a size of 3 words and function 0. It is written here because the flush stops
  // after the last record visited.
  static const BYTE kEnd[kRecordHead] = {3, 0, 0, 0, 0, 0};
  flushPending(end);
  sink.Write(kEnd, sizeof kEnd);
}

}  // namespace

// The header, when given, goes first in either form. The metafile's own bytes follow unchanged
// when `exact` is set or when its structure or records cannot be walked, so unreadable input is
// passed through instead of being half rewritten.
void WriteMetaFile(ByteSink& sink, std::span<const BYTE> metafile,
                   const std::optional<PlaceableHeader>& header, bool exact) {
  if (header) {
    BYTE placeable[kPlaceableSize];
    BuildPlaceableHeader(*header, placeable);
    sink.Write(placeable, sizeof placeable);
  }
  std::optional<MetaFileView> view = ViewMetaFile(metafile);
  std::optional<Survey> survey;
  if (!exact && view) survey = SurveyRecords(*view);
  if (!survey) {
    sink.Write(metafile);
    return;
  }
  WritePortableRecords(sink, *view, *survey);
}

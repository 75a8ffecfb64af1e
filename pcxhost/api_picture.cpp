// pcx_picture_*: what a picture is, its metafile's bytes, its pixels, and writing it
// to files, descriptors and memory.
#include <unistd.h>
#include <winhost.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "api.h"
#include "band_pixels.h"
#include "large_pages.h"
#include "metafile_records.h"
#include "outputs.h"
#include "page_plugin.h"
#include "portable.h"

namespace {

// One wording for every call that is handed something other than a picture.
int BadPicture() {
  return Fail(PCX_ERR_ARGUMENT, "not a picture");
}

// Bytes of a sink in memory handed to the caller in a block of its own.
int HandOver(std::vector<unsigned char>& bytes, void** data, size_t* size) {
  // malloc(0) may return null, which would look like a lack of memory, so an empty result still
  // gets a block of one byte. The block belongs to the caller once this succeeds; on failure
  // neither output is touched.
  void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!block) return Fail(PCX_ERR_NOMEM, "not enough memory");
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  *data = block;
  *size = bytes.size();
  return PCX_OK;
}

// Takes an errno value, as kept by a sink after a failed write.
std::string WriteError(int error) {
  return std::string("cannot write: ") + std::strerror(error);
}

// The played surface's blue-green-red rows as red-green-blue.
void FillRgb(pcx_picture& p) {
  // Reads the picture's own rendering, so PlayPicture must have filled it at the picture's own
  // size before this is called.
  const Raster& r = p.own.raster;
  // Output rows are packed at three bytes a pixel, while input rows are r.stride apart, which may
  // include padding. For a width of 5 the output row is 15 bytes whatever the stride is.
  const size_t row = static_cast<size_t>(r.width) * 3;
  ResizeOnLargePages(&p.rgb, row * static_cast<size_t>(r.height));
  for (int y = 0; y < r.height; ++y) {
    const BYTE* in = r.bits + static_cast<size_t>(y) * r.stride;
    uint8_t* out = p.rgb.data() + static_cast<size_t>(y) * row;
    for (int x = 0; x < r.width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
}

// The colours in the order they first appear, and an index a pixel; false when
// there are more than 256.
bool FillIndexed(pcx_picture& p) {
  // Needs the picture's own rendering, as FillRgb does. When it returns false the palette and
  // indices are left partly filled, so the caller must not hand them out.
  const Raster& r = p.own.raster;
  std::unordered_map<uint32_t, uint8_t> seen;
  p.indices.resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
  p.palette.clear();
  for (int y = 0; y < r.height; ++y) {
    const BYTE* in = r.bits + static_cast<size_t>(y) * r.stride;
    uint8_t* out = p.indices.data() + static_cast<size_t>(y) * r.width;
    for (int x = 0; x < r.width; ++x) {
      // Packs the pixel as 0xRRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456, a key equal
      // only for equal colours.
      const uint32_t colour = uint32_t{in[3 * x + 2]} << 16 | in[3 * x + 1] << 8 | in[3 * x];
      // The index offered is the count before the insertion, so the first colour gets 0 and the
      // 256th gets 255. For a 257th the cast would wrap to 0, but the size is then 257 and the
      // test below returns before that index is stored.
      auto [at, added] = seen.try_emplace(colour, static_cast<uint8_t>(seen.size()));
      if (added) {
        if (seen.size() > 256) return false;
        p.palette.insert(p.palette.end(), {in[3 * x + 2], in[3 * x + 1], in[3 * x]});
      }
      out[x] = at->second;
    }
  }
  return true;
}

// The names are string literals, so the pointer stays valid after the record list or the picture
// is gone. A code outside this list gives null.
const char* RopName(DWORD rop) {
  switch (rop) {
    case SRCCOPY:
      return "SRCCOPY";
    case SRCAND:
      return "SRCAND";
    case SRCPAINT:
      return "SRCPAINT";
    case SRCINVERT:
      return "SRCINVERT";
    case NOTSRCCOPY:
      return "NOTSRCCOPY";
    case DSTINVERT:
      return "DSTINVERT";
    case BLACKNESS:
      return "BLACKNESS";
    case WHITENESS:
      return "WHITENESS";
    case PATCOPY:
      return "PATCOPY";
  }
  return nullptr;
}

pcx_record Describe(const MetaRecord& r) {
  pcx_record out{};
  out.function = r.function;
  // Metafile records are measured in 16-bit words, so a record of 28 bytes counts as 14.
  out.words = static_cast<uint32_t>(r.bytes.size() / 2);
  if (r.function == META_PATBLT) out.rop = r.LongParam(0);
  // The first word of a palette record is its version and the second its number of entries.
  if (r.function == META_CREATEPALETTE) out.palette_entries = r.Param(1);
  if (r.function == META_STRETCHDIB) {
    // A bitmap record that does not parse is still listed, with its function and length and the
    // other fields at zero.
    if (std::optional<DibRecord> dib = ParseStretchDib(r)) {
      out.rop = dib->rop;
      // A destination height may be negative for a flipped picture, and only the number of rows is
      // wanted.
      out.rows = std::abs(dib->destHeight);
      out.bits_per_pixel = dib->info.biBitCount;
      out.palette_colours = dib->usage == DIB_PAL_COLORS;
    }
  }
  // A code of 0 stands for a record without one, so it gets no name.
  out.rop_name = out.rop ? RopName(out.rop) : nullptr;
  return out;
}

// Under the platform lock.
const std::vector<pcx_record>& Records(const pcx_picture& picture) {
  // The list is built on the first request and kept in the picture, so later calls return the same
  // vector. It is filled in full before it is stored, so an exception on the way leaves the
  // picture without a list and the next call starts again. Records that cannot be viewed leave an
  // empty list, which is kept as well.
  if (!picture.records) {
    std::vector<pcx_record> records;
    auto lock = LockPlatformFor(picture);
    std::span<const BYTE> bytes = MetaFileRecords(picture);
    if (std::optional<MetaFileView> view = ViewMetaFile(bytes)) {
      ForEachRecord(*view, [&records](const MetaRecord& r) { records.push_back(Describe(r)); });
      // The closing record is added by hand. Its 3 words are the two of its length and the one of
      // its function.
      records.push_back(pcx_record{META_EOF, 3, 0, nullptr, 0, 0, 0, 0});
    }
    picture.records = std::move(records);
  }
  return *picture.records;
}

// The metafile's records while the picture is not played at its own size, and its
// pixels are within the limit a play at that size keeps to: the pixel queries then
// take the pixels from the filter's bands where the records are those (band_pixels.h).
std::optional<std::span<const BYTE>> UnplayedBands(const pcx_picture& p) {
  // Widened before the multiplication: 50000 x 50000 is 2,500,000,000, more than a 32-bit int can
  // hold.
  const uint64_t pixels =
      static_cast<uint64_t>(pcx_picture_width(&p)) * static_cast<uint64_t>(pcx_picture_height(&p));
  // The pixel queries take no options, so the default limit applies. An empty result sends them on
  // to PlayPicture.
  if (p.own.played || pixels > OptionsOrDefaults(nullptr).maxPixels) return {};
  return MetaFileRecords(p);
}

int Save(pcx_picture* picture, const char* path, int format, const pcx_options& o) {
  OutputFormat resolved;
  // The format is settled before the file is opened, so a format that cannot be used leaves the
  // path alone.
  if (int status = ResolveFormat(format, path, &resolved)) return status;
  OutputFile file;
  std::string error;
  if (!file.Open(path, &error)) return Fail(PCX_ERR_WRITE, error);
  if (int status = WritePicture(*picture, resolved, o, file.sink())) return status;
  // Commit comes last and is reached only when the whole picture was written; a failed write
  // returns before it.
  if (!file.Commit(&error)) return Fail(PCX_ERR_WRITE, error);
  return Succeed();
}

// Serves both kinds of page set: a path comes with a descriptor of -1, a descriptor with an empty
// path. pcx_pageset_close tells them apart by the descriptor. Nothing is opened or written at this
// point.
int OpenPageSet(const std::string& path, int fd, int format, const pcx_options& options,
                pcx_pageset** out) {
  OutputFormat resolved;
  if (int status = ResolveFormat(format, path.empty() ? nullptr : path.c_str(), &resolved))
    return status;
  if (!pcx_format_holds_pages(resolved))
    return Fail(PCX_ERR_FORMAT, "a page set is a TIFF or PDF file");
  auto set = std::make_unique<pcx_pageset>();
  set->pdf = resolved == PCX_FORMAT_PDF;
  std::string error;
  set->set = NewPageWriter(set->pdf, options.pngLevel, &error);
  if (!set->set) return Fail(PCX_ERR_MODULE, error);
  set->path = path;
  set->fd = fd;
  // The options are copied, so later changes to the caller's object do not reach pages added to
  // this set.
  set->options = options;
  *out = set.release();
  return Succeed();
}

}  // namespace

// Runs under the lock that pcx_picture_free takes. The metafile and the descriptor are optional
// and are released only when present; a negative memfd means there is none.
pcx_picture::~pcx_picture() {
  ReleaseRendering(&own);
  ReleaseRendering(&other);
  if (metafile) DeleteMetaFile(metafile);
  if (memfd >= 0) close(memfd);
}

// The records live either in a metafile handle or in the picture's workerBytes, and the handle is
// preferred. The span is a view and not a copy, so it must not be used after the picture is freed.
std::span<const BYTE> MetaFileRecords(const pcx_picture& picture) {
  if (picture.metafile)
    return {Win16GetMetaFileData(picture.metafile), Win16GetMetaFileSize(picture.metafile)};
  return {picture.workerBytes.get(), picture.metafileSize};
}

extern "C" {

void pcx_picture_free(pcx_picture* picture) {
  if (!IsKind(picture, Kind::Picture)) return;
  // The lock is taken before the delete so that the destructor releases the renderings and the
  // metafile inside it.
  auto lock = LockPlatformFor(*picture);
  picture->kind = Kind{};
  delete picture;
}

int pcx_picture_width(const pcx_picture* picture) {
  // The right edge is exclusive: bounds from 10 to 650 give a width of 640. With no status to
  // return, 0 stands for something that is not a picture.
  return IsKind(picture, Kind::Picture) ? picture->bounds.right - picture->bounds.left : 0;
}

int pcx_picture_height(const pcx_picture* picture) {
  return IsKind(picture, Kind::Picture) ? picture->bounds.bottom - picture->bounds.top : 0;
}

unsigned pcx_picture_units_per_inch(const pcx_picture* picture) {
  return IsKind(picture, Kind::Picture) ? picture->unitsPerInch : 0;
}

const char* pcx_picture_colour_source(const pcx_picture* picture) {
  // The text belongs to the picture and goes with it; callers that need it longer must copy it.
  return IsKind(picture, Kind::Picture) ? picture->colourSource.c_str() : "";
}

int pcx_picture_bounds(const pcx_picture* picture, int* left, int* top, int* right, int* bottom) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (!left || !top || !right || !bottom) return Fail(PCX_ERR_ARGUMENT, "no place for the bounds");
  *left = picture->bounds.left;
  *top = picture->bounds.top;
  *right = picture->bounds.right;
  *bottom = picture->bounds.bottom;
  return Succeed();
}

size_t pcx_picture_record_count(const pcx_picture* picture) {
  if (!IsKind(picture, Kind::Picture)) return 0;
  // The return value has no room for a status, so running out of memory gives 0, the same as a
  // wrong object or an empty list. The count includes the closing META_EOF.
  try {
    auto lock = LockPlatform();
    return Records(*picture).size();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int pcx_picture_record(const pcx_picture* picture, size_t index, pcx_record* out) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the record");
  return Guarded([&] {
    auto lock = LockPlatform();
    const std::vector<pcx_record>& records = Records(*picture);
    // The record is copied out while the lock is held, so the caller keeps no pointer into the
    // list.
    if (index >= records.size())
      return Fail(PCX_ERR_ARGUMENT, "no record " + std::to_string(index) + " (" +
                                        std::to_string(records.size()) + " records)");
    *out = records[index];
    return Succeed();
  });
}

const char* pcx_picture_warning(const pcx_picture* picture) {
  return IsKind(picture, Kind::Picture) ? picture->warning.c_str() : "";
}

int pcx_picture_metafile(const pcx_picture* picture, unsigned flags, void** data, size_t* size) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  // Any bit outside the two known flags is refused, so a flag this build does not know cannot be
  // silently ignored.
  if (!data || !size || (flags & ~(PCX_METAFILE_PORTABLE | PCX_METAFILE_PLACEABLE)))
    return Fail(PCX_ERR_ARGUMENT, "no place for the bytes, or unknown flags");
  *data = nullptr;
  *size = 0;
  return GuardedWork([&] {
    std::vector<unsigned char> bytes;
    {
      // The lock and the sink end with this block. The records are only a view into the picture,
      // so they have to be written out before the lock goes; the copy for the caller needs
      // neither.
      auto lock = LockPlatformFor(*picture);
      std::span<const BYTE> records = MetaFileRecords(*picture);
      ByteSink sink(&bytes);
      std::optional<PlaceableHeader> header;
      if (flags & PCX_METAFILE_PLACEABLE)
        header = PlaceableHeader{picture->bounds, picture->unitsPerInch};
      // The placeable header is written only on request, and the last argument is true when the
      // portable form was not asked for.
      WriteMetaFile(sink, records, header, !(flags & PCX_METAFILE_PORTABLE));
      // The bytes are complete only after the flush, which has to come before they are handed
      // over.
      if (!sink.Flush()) return Fail(PCX_ERR_NOMEM, "not enough memory");
    }
    if (int status = HandOver(bytes, data, size)) return status;
    return Succeed();
  });
}

int pcx_picture_rgb(pcx_picture* picture, const uint8_t** pixels, size_t* stride) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (!pixels || !stride) return Fail(PCX_ERR_ARGUMENT, "no place for the pixels");
  return GuardedWork([&] {
    auto lock = LockPlatformFor(*picture);
    std::optional<std::span<const BYTE>> bands = UnplayedBands(*picture);
    // Three sources in order of cost: pixels kept from an earlier call, the bands of the metafile,
    // and a full play. The bands are tried only while nothing is kept, and a false result falls
    // through to the play. Whichever runs fills picture->rgb, so the returned pointer belongs to
    // the picture and the caller must not free it.
    if (picture->rgb.empty() && !(bands && RgbFromBands(*bands, picture->bounds, &picture->rgb))) {
      Rendering* played = nullptr;
      if (int status = PlayPicture(*picture, OptionsOrDefaults(nullptr), &played)) return status;
      FillRgb(*picture);
    }
    *pixels = picture->rgb.data();
    *stride = static_cast<size_t>(pcx_picture_width(picture)) * 3;
    return Succeed();
  });
}

int pcx_picture_indexed(pcx_picture* picture, const uint8_t** palette, int* count,
                        const uint8_t** indices, size_t* stride) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (!palette || !count || !indices || !stride)
    return Fail(PCX_ERR_ARGUMENT, "no place for the palette or the indices");
  return GuardedWork([&] {
    auto lock = LockPlatformFor(*picture);
    std::optional<std::span<const BYTE>> bands = UnplayedBands(*picture);
    // paletteCount has three meanings: negative is not yet worked out, 0 is more than 256 colours,
    // and above 0 is the number of colours. Both outcomes are kept, so a picture with too many
    // colours is not examined again.
    if (picture->paletteCount < 0 && bands) {
      BandState state =
          IndexedFromBands(*bands, picture->bounds, &picture->palette, &picture->indices);
      // NotBands leaves the count negative, which leads to the play below. Any other state settles
      // the answer without playing.
      if (state != BandState::NotBands)
        picture->paletteCount =
            state == BandState::Indexed ? static_cast<int>(picture->palette.size()) / 3 : 0;
    }
    if (picture->paletteCount < 0) {
      Rendering* played = nullptr;
      if (int status = PlayPicture(*picture, OptionsOrDefaults(nullptr), &played)) return status;
      // The palette holds three bytes a colour, so 48 bytes make 16 colours.
      picture->paletteCount =
          FillIndexed(*picture) ? static_cast<int>(picture->palette.size()) / 3 : 0;
    }
    if (picture->paletteCount == 0) {
      // A count that was given up leaves indices behind, and they are of no use once the answer is
      // known.
      picture->indices.clear();
      return Fail(PCX_ERR_FORMAT, "the picture has more than 256 colours");
    }
    *palette = picture->palette.data();
    *count = picture->paletteCount;
    *indices = picture->indices.data();
    *stride = static_cast<size_t>(pcx_picture_width(picture));
    return Succeed();
  });
}

int pcx_picture_save(pcx_picture* picture, const char* path, int format,
                     const pcx_options* options) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (!path || !*path) return Fail(PCX_ERR_ARGUMENT, "no path");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] { return Save(picture, path, format, OptionsOrDefaults(options)); });
}

int pcx_picture_write_fd(pcx_picture* picture, int fd, int format, const pcx_options* options) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (fd < 0) return Fail(PCX_ERR_ARGUMENT, "not a descriptor");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] {
    OutputFormat resolved;
    // A descriptor has no file name to take a format from, so ResolveFormat gets a null path.
    if (int status = ResolveFormat(format, nullptr, &resolved)) return status;
    ByteSink sink(fd);
    if (int status = WritePicture(*picture, resolved, OptionsOrDefaults(options), sink))
      return status;
    // Bytes may still wait in the sink after WritePicture succeeds, so a write error can first
    // show here.
    if (!sink.Flush()) return Fail(PCX_ERR_WRITE, WriteError(sink.error()));
    return Succeed();
  });
}

int pcx_picture_encode(pcx_picture* picture, int format, const pcx_options* options, void** data,
                       size_t* size) {
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  if (!data || !size) return Fail(PCX_ERR_ARGUMENT, "no place for the bytes");
  *data = nullptr;
  *size = 0;
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] {
    OutputFormat resolved;
    if (int status = ResolveFormat(format, nullptr, &resolved)) return status;
    std::vector<unsigned char> bytes;
    {
      ByteSink sink(&bytes);
      if (int status = WritePicture(*picture, resolved, OptionsOrDefaults(options), sink))
        return status;
      // The sink writes to memory, so a failed flush is reported as a lack of memory and not as a
      // write error.
      if (!sink.Flush()) return Fail(PCX_ERR_NOMEM, "not enough memory");
    }
    if (int status = HandOver(bytes, data, size)) return status;
    return Succeed();
  });
}

void pcx_remove_temporaries_on_signals(void) {
  InstallOutputCleanup();
}

int pcx_pageset_open(const char* path, int format, const pcx_options* options, pcx_pageset** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the page set");
  *out = nullptr;
  if (!path || !*path) return Fail(PCX_ERR_ARGUMENT, "no path");
  if (BadOptions(options)) return FailBadOptions();
  // The path version passes -1 as the descriptor, which makes the close write to the path.
  return GuardedWork(
      [&] { return OpenPageSet(path, -1, format, OptionsOrDefaults(options), out); });
}

int pcx_pageset_open_fd(int fd, int format, const pcx_options* options, pcx_pageset** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the page set");
  *out = nullptr;
  if (fd < 0) return Fail(PCX_ERR_ARGUMENT, "not a descriptor");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] { return OpenPageSet("", fd, format, OptionsOrDefaults(options), out); });
}

int pcx_pageset_add(pcx_pageset* set, pcx_picture* picture) {
  if (!IsKind(set, Kind::PageSet)) return Fail(PCX_ERR_ARGUMENT, "not a page set");
  if (!IsKind(picture, Kind::Picture)) return BadPicture();
  return GuardedWork([&] {
    Rendering* played = nullptr;
    // The picture is played with the options the set was opened with. When that fails the function
    // returns before AddPage, so the set keeps the pages it had and others can still be added.
    if (int status = PlayPicture(*picture, set->options, &played)) return status;
    std::string error;
    OutputFormat format = set->pdf ? PCX_FORMAT_PDF : PCX_FORMAT_TIFF;
    if (!set->set->AddPage(ViewOf(played->raster), Samples(*played, format), &error))
      return Fail(PCX_ERR_WRITE, error);
    return Succeed();
  });
}

int pcx_pageset_close(pcx_pageset* set) {
  if (!IsKind(set, Kind::PageSet)) return Fail(PCX_ERR_ARGUMENT, "not a page set");
  // From here the set is deleted on every return, failures included, so the caller must not use or
  // discard it after a close, whatever the status.
  std::unique_ptr<pcx_pageset> owned(set);
  owned->kind = Kind{};
  return GuardedWork([&] {
    // Tested before any output is opened, so a set without pages leaves an existing file at the
    // path as it was.
    if (owned->set->pages() == 0)
      return Fail(PCX_ERR_WRITE, "not written: no page could be imported");
    std::string error;
    if (owned->fd >= 0) {
      ByteSink sink(owned->fd);
      if (!owned->set->Finish(sink, &error)) return Fail(PCX_ERR_WRITE, error);
      if (!sink.Flush()) return Fail(PCX_ERR_WRITE, WriteError(sink.error()));
      return Succeed();
    }
    OutputFile file;
    // Each step runs only if the one before it succeeded, so `error` holds the text of the step
    // that failed, and Commit is reached only with every page written.
    if (!file.Open(owned->path, &error) || !owned->set->Finish(file.sink(), &error) ||
        !file.Commit(&error))
      return Fail(PCX_ERR_WRITE, error);
    return Succeed();
  });
}

// Ends a set without writing its pages. It takes the place of pcx_pageset_close and must not
// follow it.
void pcx_pageset_discard(pcx_pageset* set) {
  if (!IsKind(set, Kind::PageSet)) return;
  set->kind = Kind{};
  delete set;
}

}  // extern "C"

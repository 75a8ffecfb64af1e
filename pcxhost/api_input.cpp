// pcx_input_*: inputs from paths, memory and descriptors, and the pages of DCX files.
#include <unistd.h>

#include <cstring>

#include "api.h"
#include "header_limits.h"
#include "metafile_records.h"

namespace {

// Up to `count` bytes of the input (page 0) or of a page from `offset`, fewer at its
// end; the page is known to be readable.
std::vector<BYTE> ReadRange(const pcx_input& input, size_t page, uint64_t offset, size_t count) {
  // The mutex covers both the table lookup and the read, and as a plain std::mutex it cannot be
  // taken twice, so no caller may hold it. A page above 0 must have passed PageFailure first,
  // because the table is used here without a test.
  std::lock_guard<std::mutex> lock(input.mutex);
  uint64_t start = 0, length = input.source.size();
  if (page > 0) {
    start = input.table->pages[page - 1].offset;
    length = input.table->pages[page - 1].size;
  }
  // Testing the offset against the length first keeps the subtraction below from wrapping. With a
  // length of 1000, an offset of 990 and a count of 128, the read is cut to 10 bytes; an offset of
  // 1000 gives an empty vector, not an error.
  if (offset >= length) return {};
  return input.source.Read(start + offset,
                           static_cast<size_t>(std::min<uint64_t>(count, length - offset)));
}

// Takes the same mutex as ReadRange, so the two are called one after the other, never nested. The
// page must have passed PageFailure.
uint64_t RangeSize(const pcx_input& input, size_t page) {
  std::lock_guard<std::mutex> lock(input.mutex);
  return page > 0 ? input.table->pages[page - 1].size : input.source.size();
}

// Fills everything but end_palette_marker, which stays zero until the caller sets it, since its
// value comes from the end of the range and not from the header.
void CopyHeader(const PCXHeader& h, pcx_header* out) {
  *out = pcx_header{};
  out->manufacturer = h.manufacturer;
  out->version = h.version;
  out->encoding = h.encoding;
  out->bits_per_plane = h.planeBits;
  out->x_min = h.xMin;
  out->y_min = h.yMin;
  out->x_max = h.xMax;
  out->y_max = h.yMax;
  out->h_dpi = h.hDpi;
  out->v_dpi = h.vDpi;
  std::memcpy(out->palette16, h.palette16, sizeof out->palette16);
  out->reserved = h.reserved;
  out->planes = h.planes;
  out->bytes_per_line = h.bytesPerLine;
  out->palette_info = h.paletteInfo;
  // The two screen words have no fields of their own in PCXHeader; they are the first four bytes
  // of its filler.
  out->h_screen = LoadWord(h.filler);
  out->v_screen = LoadWord(h.filler + 2);
}

// The header of the input or of a page; PCX_ERR_NOT_PCX when there is none.
int StoredHeader(const pcx_input& input, size_t page, PCXHeader* header) {
  if (page > 0)
    if (int status = PageFailure(input, page)) return status;
  // Page 0 skips the PageFailure test, so the start of a DCX file is read as it stands and fails
  // on its first byte unless that is 10.
  std::vector<BYTE> bytes = ReadRange(input, page, 0, sizeof(PCXHeader));
  if (bytes.size() < sizeof(PCXHeader))
    return Fail(PCX_ERR_NOT_PCX, "shorter than the 128 bytes of a PCX header");
  std::memcpy(header, bytes.data(), sizeof *header);
  // Length and first byte are the only tests, so the other fields reach the callers exactly as
  // stored.
  if (header->manufacturer != 10) return Fail(PCX_ERR_NOT_PCX, "its first byte is not 0x0A");
  return PCX_OK;
}

// The table is read while the unique_ptr still owns the input: if that throws, the input is
// deleted and the caller's pointer stays null. An input left without a table counts as a single
// page everywhere else.
int Opened(std::unique_ptr<pcx_input> input, pcx_input** out) {
  input->table = ReadInputTable(input->source);
  *out = input.release();
  return Succeed();
}

}  // namespace

// Returns PCX_OK only when pages[page - 1] exists and has no error of its own, which is what
// ReadRange and RangeSize rely on. The tests run from the whole input down to the page, so the
// message names the widest cause. Page 0 is refused here, so callers deal with it beforehand.
int PageFailure(const pcx_input& input, size_t page) {
  if (!input.table)
    return Fail(PCX_ERR_PAGE,
                "is a PCX file, a single page: it has no page " + std::to_string(page));
  if (!input.table->error.empty()) return Fail(PCX_ERR_DCX, input.table->error);
  const size_t pages = input.table->pages.size();
  // Testing for 0 keeps page - 1 from wrapping below. Page 5 of a table of 3 gives "has no page 5
  // (3 pages)".
  if (page == 0 || page > pages) {
    return Fail(PCX_ERR_PAGE, "has no page " + std::to_string(page) + " (" + std::to_string(pages) +
                                  (pages == 1 ? " page)" : " pages)"));
  }
  const DcxPage& entry = input.table->pages[page - 1];
  if (!entry.error.empty()) return Fail(PCX_ERR_PAGE, entry.error);
  return PCX_OK;
}

extern "C" {

// The result is set to null before the path is looked at, so any failure after the first test
// leaves the caller with a null pointer. The other open functions keep the same order.
int pcx_input_open_file(const char* path, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  if (!path) return Fail(PCX_ERR_ARGUMENT, "no path");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    std::string error;
    // The status is worked out from the error text by ReadFailure, so the text must be passed on
    // as Open left it.
    if (!input->source.Open(path, false, &error)) return Fail(ReadFailure(error), error);
    return Opened(std::move(input), out);
  });
}

int pcx_input_open_memory(const void* data, size_t size, const char* name, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  // A null pointer with a size of 0 is accepted and opens an empty input.
  if (!data && size > 0) return Fail(PCX_ERR_ARGUMENT, "no bytes");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    input->source.OpenMemory({static_cast<const BYTE*>(data), size}, name ? name : "memory");
    return Opened(std::move(input), out);
  });
}

int pcx_input_open_fd(int fd, const char* name, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  if (fd < 0) return Fail(PCX_ERR_ARGUMENT, "not a descriptor");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    // Without a name, descriptor 3 is shown as "descriptor 3".
    std::string shown = name ? name : "descriptor " + std::to_string(fd);
    std::string error;
    if (!input->source.OpenFd(fd, shown, &error)) return Fail(ReadFailure(error), error);
    return Opened(std::move(input), out);
  });
}

int pcx_input_open_stream(pcx_stream_read_fn read, pcx_stream_seek_fn seek, void* context,
                          const char* name, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  // Only the read function is required; a null seek is handed on to OpenStream as it is.
  if (!read) return Fail(PCX_ERR_ARGUMENT, "no read function");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    const std::string shown = name ? name : "stream";
    std::string error;
    if (!input->source.OpenStream(read, seek, context, shown, &error))
      return Fail(ReadFailure(error), error);
    return Opened(std::move(input), out);
  });
}

void pcx_input_free(pcx_input* input) {
  if (!IsKind(input, Kind::Input)) return;
  // The kind is cleared before the delete, so the object no longer counts as an input while its
  // members are destroyed.
  input->kind = Kind{};
  delete input;
}

int pcx_input_kind(const pcx_input* input) {
  if (!IsKind(input, Kind::Input)) return 0;
  // A table decides the answer before the first byte is looked at, and one with an error still
  // counts as DCX, but damaged.
  if (input->table) return input->table->error.empty() ? PCX_INPUT_DCX : PCX_INPUT_DAMAGED_DCX;
  std::vector<BYTE> first = ReadRange(*input, 0, 0, 1);
  // One byte is enough for this answer: an input holding only 0x0A is reported as PCX here, while
  // pcx_input_header refuses it as too short. An empty input is PCX_INPUT_OTHER.
  return !first.empty() && first[0] == 10 ? PCX_INPUT_PCX : PCX_INPUT_OTHER;
}

size_t pcx_input_page_count(const pcx_input* input) {
  if (!IsKind(input, Kind::Input) || !input->table) return 0;
  return input->table->pages.size();
}

int pcx_input_page_range(const pcx_input* input, size_t page, uint64_t* offset, uint64_t* size) {
  if (!IsKind(input, Kind::Input) || !offset || !size)
    return Fail(PCX_ERR_ARGUMENT, "not an input, or no place for the range");
  return Guarded([&] {
    if (page == 0) {
      *offset = 0;
      *size = input->source.size();
      return Succeed();
    }
    // The offset is given for any page the table lists, even when PageFailure then refuses it. A
    // damaged page so returns an error with its offset and a size of 0; a page not listed gives 0
    // for both.
    const bool listed = input->table && page <= input->table->pages.size();
    *offset = listed ? input->table->pages[page - 1].offset : 0;
    *size = 0;
    if (int status = PageFailure(*input, page)) return status;
    *size = input->table->pages[page - 1].size;
    return Succeed();
  });
}

const char* pcx_input_page_name(const pcx_input* input, size_t page) {
  if (!IsKind(input, Kind::Input)) return nullptr;
  if (page == 0) return input->source.name().c_str();
  // Page 0 was answered above, so page - 1 cannot wrap. A page with an error still has its name
  // returned, as PageFailure is not asked.
  if (!input->table || page > input->table->pages.size()) return nullptr;
  return input->table->pages[page - 1].name.c_str();
}

int pcx_input_read(const pcx_input* input, size_t page, uint64_t offset, void* buffer, size_t size,
                   size_t* got) {
  if (!IsKind(input, Kind::Input) || !got || (!buffer && size > 0))
    return Fail(PCX_ERR_ARGUMENT, "not an input, or no buffer");
  *got = 0;
  return Guarded([&] {
    if (page > 0)
      if (int status = PageFailure(*input, page)) return status;
    // An offset at or past the end is a success with *got at 0, which lets a caller read in a loop
    // until nothing comes back.
    std::vector<BYTE> bytes = ReadRange(*input, page, offset, size);
    // The buffer may be null when the size is 0, so memcpy is not called for an empty result.
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    *got = bytes.size();
    return Succeed();
  });
}

int pcx_input_header(const pcx_input* input, size_t page, pcx_header* out) {
  if (!IsKind(input, Kind::Input) || !out)
    return Fail(PCX_ERR_ARGUMENT, "not an input, or no place for the header");
  return Guarded([&] {
    PCXHeader header;
    if (int status = StoredHeader(*input, page, &header)) return status;
    CopyHeader(header, out);
    // -1 means that no marker byte could be read; otherwise the field holds the byte itself, 0 to
    // 255, whatever its value. The offset is worked out from the size of the page, so it counts
    // from the start of the page and not of the file.
    out->end_palette_marker = -1;
    if (std::optional<uint64_t> at = EndPaletteMarkerOffset(RangeSize(*input, page)))
      if (std::vector<BYTE> marker = ReadRange(*input, page, *at, 1); !marker.empty())
        out->end_palette_marker = marker[0];
    return Succeed();
  });
}

int pcx_input_picture_size(const pcx_input* input, size_t page, int reduce, uint64_t* width,
                           uint64_t* height) {
  if (!IsKind(input, Kind::Input) || !width || !height ||
      (reduce != 1 && reduce != 2 && reduce != 4 && reduce != 8))
    return Fail(PCX_ERR_ARGUMENT, "not an input, a reduction of 1, 2, 4 or 8, or no place for it");
  return Guarded([&] {
    PCXHeader header;
    if (int status = StoredHeader(*input, page, &header)) return status;
    // The size comes from the header alone; no picture data is read.
    const PictureSize size = HeaderPictureSize(header, reduce);
    *width = size.width;
    *height = size.height;
    return Succeed();
  });
}

}  // extern "C"

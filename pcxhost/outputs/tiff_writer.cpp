/*
 * Builds TIFF files in memory through libtiff, whose reads, writes and seeks land in a File's byte
 * vector. AddPage opens that file at the first page, then sets the tags, writes the rows and
 * closes the page's directory; Finish closes the handle and passes the bytes to the sink.
 * EncodeGroup4 uses the same steps for a one-page file of its own, then reopens it for reading and
 * takes out the raw strip.
 */
#include "tiff_writer.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <new>

// A file in memory for libtiff's client procedures, with the first message
// libtiff reported.
struct TiffWriter::File {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  std::string message;
  TIFF* tiff = nullptr;

  // Covers the paths that leave without TIFFClose; whoever closes the handle must set tiff to null
  // first or straight after, or it would be freed twice. The members are still alive here, so
  // libtiff can write to bytes while it cleans up.
  ~File() {
    if (tiff) TIFFCleanup(tiff);
  }
};

namespace {

using File = TiffWriter::File;

File& FileOf(thandle_t handle) {
  return *static_cast<File*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) {
  File& f = FileOf(handle);
  if (f.position >= f.bytes.size()) return 0;
  size_t n = std::min(static_cast<size_t>(size), f.bytes.size() - f.position);
  std::memcpy(data, f.bytes.data() + f.position, n);
  f.position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) {
  File& f = FileOf(handle);
  size_t n = static_cast<size_t>(size);
  // The exception is turned into an error return, as it must not unwind through libtiff's C
  // frames. When position lies past the end, resize fills the gap with zeros.
  try {
    if (f.position + n > f.bytes.size()) f.bytes.resize(f.position + n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(f.bytes.data() + f.position, data, n);
  f.position += n;
  return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  File& f = FileOf(handle);
  // A negative offset arrives as a huge unsigned number, and the sum wraps round to the right
  // place. Seeking past the end is allowed: a read there gives 0 bytes and a write extends the
  // file.
  uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.bytes.size() : 0;
  f.position = static_cast<size_t>(base + offset);
  return f.position;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return FileOf(handle).bytes.size();
}

// Zero tells libtiff that the file cannot be mapped, so it reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int KeepMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  File& f = *static_cast<File*>(user);
  // The first message is kept because later ones tend to be consequences of it. The nonzero return
  // keeps libtiff from passing the message on to its global handlers.
  if (f.message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    f.message = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;
}

int IgnoreMessage(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Opens `file` with libtiff in `mode` ("w" or "r"); messages go to file.message.
bool OpenTiff(File* file, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepMessage, file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreMessage, nullptr);
  // EncodeGroup4 opens the same File twice, and the write pass leaves the position wherever it
  // ended.
  file->position = 0;
  file->tiff = TIFFClientOpenExt("memory", mode, file, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return file->tiff != nullptr;
}

std::string Failure(const File& file, const char* what) {
  return file.message.empty() ? std::string(what) : file.message;
}

void SetColourMap(TIFF* tiff, const SampleFormat& format) {
  // TIFF wants a full table of 1 << bits entries, so those beyond the palette stay 0. Multiplying
  // by 257 stretches 8 bits to 16: 255 becomes 65535 and 128 becomes 32896.
  size_t entries = size_t{1} << format.bits;
  std::vector<uint16_t> red(entries), green(entries), blue(entries);
  for (size_t i = 0; i < format.palette.size(); ++i) {
    uint32_t c = format.palette[i];
    red[i] = static_cast<uint16_t>((c >> 16 & 0xFF) * 257);
    green[i] = static_cast<uint16_t>((c >> 8 & 0xFF) * 257);
    blue[i] = static_cast<uint16_t>((c & 0xFF) * 257);
  }
  TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

// The tags of one page. Bilevel pages are stored 1 black (as fax pages are) in one
// strip, which Group 4 codes best.
void SetPageTags(TIFF* tiff, const PixelView& view, const SampleFormat& format) {
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, view.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, view.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, format.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, format.channels());
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (format.bilevel()) {
    // Must agree with WriteRows, which inverts the rows of bilevel pages.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // EncodeGroup4 relies on the single strip: it reads strip 0 alone.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, view.height);
  } else {
    uint16_t photometric = format.kind == SampleKind::Truecolour ? PHOTOMETRIC_RGB
                           : format.kind == SampleKind::Palette  ? PHOTOMETRIC_PALETTE
                                                                 : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Differences help photographs at 8 bits a sample; indices and packed samples
    // compress better as they are.
    bool differences = format.bits == 8 && format.kind != SampleKind::Palette;
    // The predictor tag belongs to the codec, so the compression must be set before it. The
    // default strip size below is worked out from the width, depth and channels set above.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, differences ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (format.kind == SampleKind::Palette) SetColourMap(tiff, format);
  }
  if (view.unitsPerInch) {
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(view.unitsPerInch));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(view.unitsPerInch));
  }
}

bool WriteRows(TIFF* tiff, const PixelView& view, const SampleFormat& format) {
  RowPacker packer(view, format, format.bilevel());
  std::vector<uint8_t> row(format.RowBytes(view.width));
  for (uint32_t y = 0; y < view.height; ++y) {
    packer.Pack(y, row.data());
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return false;
  }
  return true;
}

bool ValidPage(const PixelView& view, std::string* error) {
  if (view.width > 0 && view.height > 0) return true;
  *error = "the picture is empty";
  return false;
}

}  // namespace

TiffWriter::TiffWriter() = default;
TiffWriter::~TiffWriter() = default;

bool TiffWriter::AddPage(const PixelView& view, const SampleFormat& format, std::string* error) {
  if (!ValidPage(view, error)) return false;
  try {
    // The file is opened only once a valid page arrives, and is dropped again if opening fails, so
    // that a later call can retry.
    if (!file_) {
      file_ = std::make_unique<File>();
      if (!OpenTiff(file_.get(), "w")) {
        *error = Failure(*file_, "TIFF: cannot start the file");
        file_.reset();
        return false;
      }
    }
    // Clears what an earlier page left, so that a failure reports this page's own message.
    file_->message.clear();
    SetPageTags(file_->tiff, view, format);
    if (!WriteRows(file_->tiff, view, format) || !TIFFWriteDirectory(file_->tiff)) {
      *error = Failure(*file_, "TIFF: cannot write the page");
      // The page's directory is left unwritten; libtiff starts the next afresh.
      TIFFFreeDirectory(file_->tiff);
      TIFFCreateDirectory(file_->tiff);
      return false;
    }
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the TIFF page";
    return false;
  }
  // Counted only once the directory is written, so Finish refuses a file whose pages all failed.
  ++pages_;
  return true;
}

bool TiffWriter::Finish(ByteSink& sink, std::string* error) {
  if (!file_ || pages_ == 0) {
    *error = "no page to write";
    return false;
  }
  TIFF* tiff = file_->tiff;
  // The handle is taken out of the File because TIFFClose frees it. TIFFClose returns nothing, so
  // the flush before it is what shows a failed write.
  file_->tiff = nullptr;
  bool flushed = TIFFFlush(tiff) == 1;
  TIFFClose(tiff);
  if (!flushed) {
    *error = Failure(*file_, "TIFF: cannot finish the file");
    return false;
  }
  sink.Write(file_->bytes.data(), file_->bytes.size());
  // With the file gone, a second Finish reports that there is no page.
  file_.reset();
  return true;
}

// Meant for a bilevel format: any other makes SetPageTags choose deflate, and the strip would not
// be Group 4.
bool EncodeGroup4(const PixelView& view, const SampleFormat& format, std::vector<uint8_t>* data,
                  std::string* error) {
  if (!ValidPage(view, error)) return false;
  try {
    File file;
    if (!OpenTiff(&file, "w")) {
      *error = Failure(file, "Group 4: cannot start");
      return false;
    }
    SetPageTags(file.tiff, view, format);
    bool written = WriteRows(file.tiff, view, format) && TIFFWriteDirectory(file.tiff);
    // Closing completes the file in memory, which has to happen before it is opened for reading.
    TIFFClose(file.tiff);
    file.tiff = nullptr;
    if (!written || !OpenTiff(&file, "r")) {
      *error = Failure(file, "Group 4: cannot encode the picture");
      return false;
    }
    // The array belongs to libtiff and lasts as long as the handle, so it is not freed here.
    uint64_t* sizes = nullptr;
    if (!TIFFGetField(file.tiff, TIFFTAG_STRIPBYTECOUNTS, &sizes) || !sizes) {
      *error = Failure(file, "Group 4: no strip");
      return false;
    }
    data->resize(sizes[0]);
    // The raw read skips decoding and gives the strip's bytes as stored; a short count is a
    // failure.
    if (TIFFReadRawStrip(file.tiff, 0, data->data(), static_cast<tmsize_t>(data->size())) !=
        static_cast<tmsize_t>(data->size())) {
      *error = Failure(file, "Group 4: cannot read the strip");
      return false;
    }
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the Group 4 data";
    return false;
  }
  return true;
}

// What the targets on the host library (pcxhost.h) share: the module opened once,
// options taken from the input's last bytes, inputs from memory or from a file, and
// the checks every call ends with.
#pragma once

#include <pcxhost.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace fuzz {

// The filter module, opened once for the process. Message boxes are answered with
// their first button, unseen.
inline pcx_filter* Module() {
  static pcx_filter* filter = [] {
    // In-process, where the fuzzer sees the filter's coverage and the live counts its
    // objects.
    pcx_set_isolation(0);
    pcx_filter* f = nullptr;
    if (pcx_filter_open(PCX_MODULE_PATH, &f) != PCX_OK) Fail(pcx_last_message(), 0);
    return f;
  }();
  return filter;
}

// A status is one of pcxhost.h's, comes with its message, and a result goes with
// PCX_OK alone; a filter failure gives one of the filter's codes. The result is read
// through a reference, so a call that sets it may be the status argument.
template <typename T>
void CheckStatus(int status, T* const& result) {
  if (status < PCX_OK || status > PCX_ERR_RENDER) Fail("status", status);
  if ((status == PCX_OK) != (result != nullptr)) Fail("result with status", status);
  if (status != PCX_OK && !*pcx_last_message()) Fail("no message for status", status);
  int code = pcx_last_filter_result();
  if (status == PCX_ERR_FILTER && code != 0 && code != -1 && code != 5301 && code != 5309 &&
      code != 5311 && code != 5315)
    Fail("filter result", code);
}

// Options from the next option bytes, from the end: flags (bit 0 the inversion, 1 the
// host's I/O, 2 strict, 3 and 4 the reduction, 5 exact metafile outputs), the screen
// depth, the limits (the pixel limit of PixelLimit(), and 0 to 15 bytes a
// pixel of it for the work budget, 0 the default), what is asked of the input and the
// picture (bit 0 its metafile, 1 its pixels, 2 and 3 the metafile's PORTABLE and
// PLACEABLE, 4 its colours as indices, 5 the input from a file, 6 and 7 an encoding),
// and the render budget and size.
class Options {
 public:
  explicit Options(Input& in) {
    pcx_options_new(&options_);
    uint8_t flags = in.Byte();
    int depth = 1 + in.Byte() % 32;
    uint8_t limits = in.Byte();
    asked_ = in.Byte();
    uint8_t render = in.Byte(), size = in.Byte();
    uint64_t maxPixels = PixelLimit(limits & 15);
    pcx_options_set_invert(options_, flags & 1);
    pcx_options_set_host_io(options_, flags >> 1 & 1);
    pcx_options_set_strict(options_, flags >> 2 & 1);
    pcx_options_set_reduce(options_, 1 << (flags >> 3 & 3));
    pcx_options_set_exact(options_, flags >> 5 & 1);
    pcx_options_set_screen_depth(options_, depth);
    pcx_options_set_max_pixels(options_, maxPixels);
    pcx_options_set_work_budget(options_, maxPixels * (limits >> 4));
    pcx_options_set_render_budget(options_, render);
    if (size & 1) pcx_options_set_render_dpi(options_, size >> 1);
    if (size & 2) pcx_options_set_render_size(options_, (size >> 2 & 7) * 37, (size >> 5) * 41);
    pcx_options_set_message_box(
        options_, [](void*, const char*, const char*, unsigned) { return 1; }, nullptr);
  }
  ~Options() { pcx_options_free(options_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  const pcx_options* get() const { return options_; }
  bool metafile() const { return asked_ & 1; }
  bool pixels() const { return asked_ >> 1 & 1; }
  unsigned metafileFlags() const { return asked_ >> 2 & 3; }
  bool indexed() const { return asked_ >> 4 & 1; }
  bool fromFile() const { return asked_ >> 5 & 1; }
  // PPM (for an import: none), PNG, TIFF or WMF; the render size and budget apply.
  int format() const {
    static constexpr int kFormats[] = {PCX_FORMAT_PPM, PCX_FORMAT_PNG, PCX_FORMAT_TIFF,
                                       PCX_FORMAT_WMF};
    return kFormats[asked_ >> 6];
  }

 private:
  pcx_options* options_ = nullptr;
  uint8_t asked_ = 0;
};

// The body as an input: from memory, or from a file in memory opened by its path,
// which stays open as long as the input.
class Source {
 public:
  Source(const Input& in, const Options& options) {
    if (!options.fromFile()) {
      CheckStatus(pcx_input_open_memory(in.data, in.size, "fuzz", &input), input);
      return;
    }
    fd_ = memfd_create("fuzz-input", 0);
    if (in.size && write(fd_, in.data, in.size) != static_cast<ssize_t>(in.size)) Fail("memfd", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd_);
    CheckStatus(pcx_input_open_file(path.c_str(), &input), input);
  }
  ~Source() {
    pcx_input_free(input);
    if (fd_ >= 0) close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  pcx_input* input = nullptr;

 private:
  int fd_ = -1;
};

// The picture encoded as the options say; its bytes, or none when it cannot be.
inline std::vector<uint8_t> Encode(pcx_picture* picture, const Options& options) {
  void* data = nullptr;
  size_t size = 0;
  CheckStatus(pcx_picture_encode(picture, options.format(), options.get(), &data, &size), data);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  pcx_buffer_free(data);
  return bytes;
}

// What a client asks of a picture, as the options say: its metafile's bytes, its
// pixels, its colours as indices, an encoding; then it is freed.
inline void UsePicture(pcx_picture* picture, const Options& options) {
  if (options.metafile()) {
    void* bytes = nullptr;
    size_t size = 0;
    CheckStatus(pcx_picture_metafile(picture, options.metafileFlags(), &bytes, &size), bytes);
    pcx_buffer_free(bytes);
  }
  const uint8_t *pixels = nullptr, *palette = nullptr;
  size_t stride = 0;
  int count = 0;
  if (options.pixels()) CheckStatus(pcx_picture_rgb(picture, &pixels, &stride), pixels);
  if (options.indexed()) {
    int status = pcx_picture_indexed(picture, &palette, &count, &pixels, &stride);
    if (status != PCX_ERR_FORMAT) CheckStatus(status, pixels);
  }
  if (options.format() != PCX_FORMAT_PPM) Encode(picture, options);
  pcx_picture_free(picture);
}

// The picture of a successful call (read as CheckStatus reads it), used and freed,
// or the failure checked.
inline void Finish(int status, pcx_picture* const& picture, const Options& options) {
  CheckStatus(status, picture);
  if (picture) UsePicture(picture, options);
}

// Page `page` of a DCX input: a good page lies in the file past the key and the
// table, and reads as its bytes; a bad one fails alone. Then it is imported.
inline void ImportPage(pcx_input* input, size_t page, const Options& options) {
  uint64_t offset = 0, size = 0, fileOffset = 0, fileSize = 0;
  CheckStatus(pcx_input_page_range(input, 0, &fileOffset, &fileSize), input);
  int status = pcx_input_page_range(input, page, &offset, &size);
  if (status != PCX_OK && status != PCX_ERR_PAGE) Fail("page range", status);
  uint64_t table = 4 + 4 * (pcx_input_page_count(input) + 1);
  if (status == PCX_OK && (offset < table || size == 0 || offset + size > fileSize))
    Fail("page outside the file", static_cast<long>(page));
  uint8_t head[128];
  size_t got = 0;
  if (status == PCX_OK && (pcx_input_read(input, page, 0, head, sizeof head, &got) != PCX_OK ||
                           got != std::min<uint64_t>(size, sizeof head)))
    Fail("page read", static_cast<long>(got));
  pcx_picture* picture = nullptr;
  Finish(pcx_import(Module(), input, page, options.get(), &picture), picture, options);
}

// The picture encoded, and its metafile rewritten (portable or exact, as the options
// say) behind a placeable header: the rewrite must be read back as a picture, and
// encoded alike it must give the same image.
inline void CheckRewrite(pcx_picture* picture, const Options& options) {
  std::vector<uint8_t> drawn = Encode(picture, options);
  void* bytes = nullptr;
  size_t size = 0;
  unsigned flags = options.metafileFlags() | PCX_METAFILE_PLACEABLE;
  CheckStatus(pcx_picture_metafile(picture, flags, &bytes, &size), bytes);
  pcx_picture* again = nullptr;
  int status = pcx_picture_from_metafile(bytes, size, options.get(), &again);
  pcx_buffer_free(bytes);
  if (status != PCX_OK) Fail(pcx_last_message(), status);
  std::vector<uint8_t> redrawn = Encode(again, options);
  pcx_picture_free(again);
  if (options.format() != PCX_FORMAT_WMF && !drawn.empty() && redrawn != drawn)
    Fail("the rewrite draws another image", static_cast<long>(redrawn.size()));
}

}  // namespace fuzz

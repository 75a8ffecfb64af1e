// pcx_options_*: the settings of imports, renders and outputs.
#include <cmath>

#include "api.h"

namespace {

// Every setter goes through here. The object is tested before the value, so a wrong object is
// reported as such even when the value is bad too, and a refused value leaves the old setting in
// place. Callers work out `valid` before this test, so they must not read the options without
// checking the kind themselves.
template <typename Set>
int Setting(pcx_options* options, bool valid, const char* what, Set&& set) {
  if (!IsKind(options, Kind::Options)) return Fail(PCX_ERR_ARGUMENT, "not an options object");
  if (!valid) return Fail(PCX_ERR_ARGUMENT, what);
  set(*options);
  return Succeed();
}

}  // namespace

extern "C" {

int pcx_options_new(pcx_options** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the options");
  *out = nullptr;
  // The pointer is already null here, so a failed allocation leaves the caller with null and not
  // with an old value.
  return Guarded([&] {
    *out = new pcx_options;
    return Succeed();
  });
}

void pcx_options_free(pcx_options* options) {
  if (!IsKind(options, Kind::Options)) return;
  // Cleared first, so the object stops counting as options before its memory is given back.
  options->kind = Kind{};
  delete options;
}

int pcx_options_set_reduce(pcx_options* options, int factor) {
  // Only these four factors pass; 3 or 0 is refused and the earlier factor stays.
  bool valid = factor == 1 || factor == 2 || factor == 4 || factor == 8;
  return Setting(options, valid, "the reduction is 1, 2, 4 or 8",
                 [=](pcx_options& o) { o.reduce = factor; });
}

int pcx_options_set_invert(pcx_options* options, int invert) {
  // Reads interactivePrefs only once the kind is known. For a wrong object `valid` comes out true,
  // and Setting then reports the object and not the value. Turning the inversion off is accepted
  // in any state.
  bool valid = !invert || !IsKind(options, Kind::Options) || !options->interactivePrefs;
  return Setting(options, valid, "the inversion cannot be combined with interactive preferences",
                 [=](pcx_options& o) { o.invert = invert != 0; });
}

int pcx_options_set_screen_depth(pcx_options* options, int bits_per_pixel) {
  // Both ends are included: 1 and 32 pass, 0 and 33 are refused.
  return Setting(options, bits_per_pixel >= 1 && bits_per_pixel <= 32,
                 "the screen depth is 1 to 32 bits",
                 [=](pcx_options& o) { o.screenDepth = bits_per_pixel; });
}

int pcx_options_set_host_io(pcx_options* options, int use_host_io) {
  // Any nonzero value is stored as true. With `true` passed as the test, only a wrong object can
  // make this fail.
  return Setting(options, true, "", [=](pcx_options& o) { o.hostIO = use_host_io != 0; });
}

int pcx_options_set_terminal(pcx_options* options, int fd) {
  // -1 is the one negative value let through; -2 is refused.
  return Setting(options, fd >= -1, "the terminal is a descriptor, or -1",
                 [=](pcx_options& o) { o.terminalFd = fd; });
}

int pcx_options_set_interactive_prefs(pcx_options* options, int interactive) {
  // The mirror of the test in pcx_options_set_invert: whichever of the two is set first blocks the
  // other, so to change over, the first must be set to 0 before the second is set. Both tests have
  // to stay in step, or the order of the calls would decide whether the pair can be combined.
  bool valid = !interactive || !IsKind(options, Kind::Options) || !options->invert;
  return Setting(options, valid, "interactive preferences cannot be combined with the inversion",
                 [=](pcx_options& o) { o.interactivePrefs = interactive != 0; });
}

int pcx_options_set_max_pixels(pcx_options* options, uint64_t max_pixels) {
  return Setting(options, max_pixels > 0, "the pixel limit is at least 1",
                 [=](pcx_options& o) { o.maxPixels = max_pixels; });
}

int pcx_options_set_work_budget(pcx_options* options, uint64_t bytes) {
  // Stored as given, 0 included, unlike the pixel limit, which refuses 0.
  return Setting(options, true, "", [=](pcx_options& o) { o.workBudget = bytes; });
}

int pcx_options_set_timeout(pcx_options* options, double seconds) {
  // isfinite turns away infinity, which would pass the second test, as well as NaN. Fractions such
  // as 0.5 are kept.
  return Setting(options, std::isfinite(seconds) && seconds >= 0,
                 "the timeout is a number of seconds, 0 or more",
                 [=](pcx_options& o) { o.timeout = seconds; });
}

int pcx_options_set_memory_budget(pcx_options* options, uint64_t bytes) {
  return Setting(options, true, "", [=](pcx_options& o) { o.memoryBudget = bytes; });
}

int pcx_options_set_strict(pcx_options* options, int strict) {
  return Setting(options, true, "", [=](pcx_options& o) { o.strict = strict != 0; });
}

int pcx_options_set_units_per_inch(pcx_options* options, unsigned units_per_inch) {
  // The parameter is wider than 16 bits, so the range is tested here: 65535 passes and 65536 is
  // refused.
  return Setting(options, units_per_inch <= 0xFFFF, "the units per inch are 0 to 65535",
                 [=](pcx_options& o) { o.unitsPerInch = units_per_inch; });
}

int pcx_options_set_png_level(pcx_options* options, int level) {
  return Setting(options, level >= 0 && level <= 9, "the PNG compression level is 0 to 9",
                 [=](pcx_options& o) { o.pngLevel = level; });
}

int pcx_options_set_exact(pcx_options* options, int exact) {
  return Setting(options, true, "", [=](pcx_options& o) { o.exact = exact != 0; });
}

int pcx_options_set_render_dpi(pcx_options* options, unsigned dots_per_inch) {
  return Setting(options, dots_per_inch <= 65535, "the render resolution is 0 to 65535",
                 [=](pcx_options& o) { o.renderDpi = dots_per_inch; });
}

int pcx_options_set_render_size(pcx_options* options, unsigned width, unsigned height) {
  // Both sides are zero or neither is: 640 x 0 compares false with true and is refused, while 0 x
  // 0 and 640 x 480 pass.
  bool valid = (width == 0) == (height == 0) && width <= 32767 && height <= 32767;
  return Setting(options, valid, "the render size is 1 to 32767 pixels a side, or 0 x 0",
                 [=](pcx_options& o) {
                   o.renderWidth = width;
                   o.renderHeight = height;
                 });
}

int pcx_options_set_render_budget(pcx_options* options, unsigned multiple) {
  return Setting(options, true, "", [=](pcx_options& o) { o.renderBudget = multiple; });
}

int pcx_options_set_progress(pcx_options* options, pcx_progress_fn progress, void* context) {
  // The function and its context are replaced together, so one is never paired with the other's
  // predecessor. Only the context pointer is kept, so what it points to has to outlive its use by
  // the callbacks. The trace and message box setters work the same way.
  return Setting(options, true, "", [=](pcx_options& o) {
    o.progress = progress;
    o.progressContext = context;
  });
}

int pcx_options_set_trace(pcx_options* options, pcx_trace_fn trace, void* context) {
  return Setting(options, true, "", [=](pcx_options& o) {
    o.trace = trace;
    o.traceContext = context;
  });
}

int pcx_options_set_message_box(pcx_options* options, pcx_message_box_fn box, void* context) {
  return Setting(options, true, "", [=](pcx_options& o) {
    o.messageBox = box;
    o.messageBoxContext = context;
  });
}

}  // extern "C"

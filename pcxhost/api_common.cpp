// What every call shares: the lock, the calling thread's last message and filter
// result, the texts of the statuses, the version, buffers and format names.
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "api.h"
#include "pool.h"

namespace {

// One for each thread, so a failure in one thread does not replace the message another is about to
// read.
thread_local std::string t_message;
thread_local int t_filterResult = PCX_NO_FILTER_RESULT;

const pcx_options kDefaults;

// The extensions of the output formats, each format's own first.
const struct {
  const char* extension;
  int format;
} kFormatNames[] = {{"wmf", PCX_FORMAT_WMF}, {"png", PCX_FORMAT_PNG},   {"bmp", PCX_FORMAT_BMP},
                    {"ppm", PCX_FORMAT_PPM}, {"tiff", PCX_FORMAT_TIFF}, {"tif", PCX_FORMAT_TIFF},
                    {"pdf", PCX_FORMAT_PDF}};

// The child of a fork starts with the lock made anew: the thread that held it in the
// parent, if any, is not there to free it. (No fork handler: one registered from
// this library breaks LeakSanitizer in some plug-in hosts.)
std::recursive_mutex& PlatformMutex() {
  static std::recursive_mutex platform;
  static std::atomic<pid_t> owner{getpid()};
  // In a child with pid 101 of a parent 100, `owner` still holds 100. The exchange to 101 succeeds
  // for one thread, which makes the lock anew in place; later calls see 101 and skip this. The old
  // mutex is not destroyed first, because destroying a locked one is undefined.
  pid_t seen = owner;
  if (seen != getpid() && owner.compare_exchange_strong(seen, getpid()))
    new (&platform) std::recursive_mutex;
  return platform;
}

// Imports run in workers unless PCXFILTER_ISOLATION says "off" (or "0").
std::atomic<bool>& Isolation() {
  // The environment is read once, at the first use; after that only pcx_set_isolation changes the
  // value. The comparison is exact, so "OFF" leaves isolation on.
  static std::atomic<bool> isolated = [] {
    const char* mode = std::getenv("PCXFILTER_ISOLATION");
    return !(mode && (std::strcmp(mode, "off") == 0 || std::strcmp(mode, "0") == 0));
  }();
  return isolated;
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockPlatform() {
  return std::unique_lock<std::recursive_mutex>(PlatformMutex());
}

std::unique_lock<std::recursive_mutex> LockPlatformFor(const pcx_picture& picture) {
  // A picture that plays in workers has neither a metafile handle nor a drawing surface here. It
  // gets a lock object that owns no mutex, and so does not wait for an in-process import.
  if (!picture.metafile && !picture.own.raster.dc && !picture.other.raster.dc) return {};
  return LockPlatform();
}

bool IsolationOn() {
  return Isolation();
}

// Hands the status back so that a caller can record and leave in one step, as in return Fail(...).
int Fail(int status, std::string message) {
  t_message = std::move(message);
  return status;
}

int Succeed() {
  // Clears the text so that an earlier failure's message is not read after a success.
  t_message.clear();
  return PCX_OK;
}

void SetFilterResult(int code) {
  t_filterResult = code;
}

// Returns a reference to the caller's own object, not a copy. The kind is not checked here, so
// BadOptions has to come first.
const pcx_options& OptionsOrDefaults(const pcx_options* options) {
  return options ? *options : kDefaults;
}

bool BadOptions(const pcx_options* options) {
  return options && options->kind != Kind::Options;
}

int FailBadOptions() {
  return Fail(PCX_ERR_ARGUMENT, "not an options object");
}

extern "C" {

const char* pcx_version(void) {
  return PCX_VERSION_TEXT;
}

unsigned pcx_version_number(void) {
  return PCX_VERSION_NUMBER;
}

// The general text of a status, as a literal the caller must not free; pcx_last_message has the
// details of one failure.
const char* pcx_strerror(int status) {
  switch (status) {
    case PCX_OK:
      return "success";
    case PCX_ERR_ARGUMENT:
      return "a null pointer, a bad value, or a handle of the wrong kind";
    case PCX_ERR_NOMEM:
      return "not enough memory";
    case PCX_ERR_MODULE:
      return "the filter module could not be loaded";
    case PCX_ERR_OPEN:
      return "the input could not be opened or read";
    case PCX_ERR_EMPTY:
      return "the input holds no bytes";
    case PCX_ERR_CHANGED:
      return "the input changed while it was read";
    case PCX_ERR_NOT_PCX:
      return "not a PCX picture this filter reads";
    case PCX_ERR_DCX:
      return "damaged DCX file";
    case PCX_ERR_PAGE:
      return "no such page, or the page cannot be read";
    case PCX_ERR_TOO_LARGE:
      return "the picture has more pixels than the pixel limit";
    case PCX_ERR_BUDGET:
      return "decoding the picture would exceed the work budget";
    case PCX_ERR_FILTER:
      return "the filter failed";
    case PCX_ERR_CANCELLED:
      return "cancelled";
    case PCX_ERR_TIMEOUT:
      return "cancelled when the timeout passed";
    case PCX_ERR_TRUNCATED:
      return "the file ends before the picture does";
    case PCX_ERR_FORMAT:
      return "an output format that is unknown or cannot hold this picture";
    case PCX_ERR_WRITE:
      return "an output could not be written";
    case PCX_ERR_METAFILE:
      return "not a Windows metafile";
    case PCX_ERR_RENDER:
      return "the metafile could not be played";
    case PCX_ERR_WORKER:
      return "the import's worker failed";
  }
  return "unknown status";
}

// Points into this thread's string, so it holds only until the thread's next call that records a
// failure or a success. Copy it to keep it.
const char* pcx_last_message(void) {
  return t_message.c_str();
}

int pcx_last_filter_result(void) {
  return t_filterResult;
}

const char* pcx_filter_result_meaning(int result) {
  return FilterResultMeaning(result);
}

// A filter copies this setting when it is opened, so a change affects filters opened later and not
// those already open.
int pcx_set_isolation(int isolated) {
  Isolation() = isolated != 0;
  return Succeed();
}

int pcx_set_max_workers(unsigned count) {
  // Zero is refused and the previous limit stays, since with no worker an isolated import could
  // not run.
  if (count == 0) return Fail(PCX_ERR_ARGUMENT, "at least one worker");
  SetWorkerLimit(count);
  return Succeed();
}

void pcx_buffer_free(void* data) {
  std::free(data);
}

int pcx_format_from_name(const char* name) {
  if (!name) return PCX_FORMAT_AUTO;
  // "page.TIFF" gives "TIFF", which matches without regard to case. A name without a dot is taken
  // whole, so plain "png" works too.
  const char* dot = std::strrchr(name, '.');
  const char* extension = dot ? dot + 1 : name;
  // The last dot may belong to a directory: "scans.v2/page" gives "v2/page", which is no
  // extension.
  if (std::strchr(extension, '/')) return PCX_FORMAT_AUTO;
  for (const auto& entry : kFormatNames)
    if (strcasecmp(extension, entry.extension) == 0) return entry.format;
  return PCX_FORMAT_AUTO;
}

const char* pcx_format_extension(int format) {
  // The first match wins, so the order of the table matters: PCX_FORMAT_TIFF gives "tiff", not
  // "tif". A format outside the table gives null.
  for (const auto& entry : kFormatNames)
    if (entry.format == format) return entry.extension;
  return nullptr;
}

int pcx_format_holds_pages(int format) {
  return format == PCX_FORMAT_TIFF || format == PCX_FORMAT_PDF;
}

}  // extern "C"

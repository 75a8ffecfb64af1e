// The objects behind the handles of pcxhost.h, and what the C functions share: the
// process-wide lock, the calling thread's last message, and the status a failed
// call records.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dcx.h"
#include "engine.h"
#include "events.h"
#include "input.h"
#include "page_writer.h"
#include "pcxhost.h"
#include "pixels.h"
#include "raster.h"

// Every object starts with its kind, so a handle of another kind is refused.
enum class Kind : uint32_t {
  Filter = 0x50434631,
  Options = 0x50434f31,
  Input = 0x50434931,
  Picture = 0x50435031,
  PageSet = 0x50435331,
};

struct pcx_options {
  Kind kind = Kind::Options;
  int reduce = 1;
  bool invert = false;
  int screenDepth = 24;
  bool hostIO = false;
  int terminalFd = -1;
  bool interactivePrefs = false;
  uint64_t maxPixels = PCX_DEFAULT_MAX_PIXELS;
  uint64_t workBudget = 0;
  double timeout = 0;
  uint64_t memoryBudget = 0;
  bool strict = false;
  unsigned unitsPerInch = 0;
  int pngLevel = 6;
  bool exact = false;
  unsigned renderDpi = 0;
  unsigned renderWidth = 0;
  unsigned renderHeight = 0;
  unsigned renderBudget = 0;
  pcx_progress_fn progress = nullptr;
  void* progressContext = nullptr;
  pcx_trace_fn trace = nullptr;
  void* traceContext = nullptr;
  pcx_message_box_fn messageBox = nullptr;
  void* messageBoxContext = nullptr;
};

struct pcx_filter {
  Kind kind = Kind::Filter;
  bool isolated = true;  // imports run in workers; else the module is loaded here
  std::string path;
  // The module's definition and its version resource, as read when it was opened.
  ModuleFacts facts;
  EngineFilter engine;  // in-process
  // In workers: the interactive preferences answered once, for every worker's block.
  std::mutex prefsMutex;
  BlockSettings prefsSettings;
  std::optional<bool> chosenInvert;
};

struct pcx_input {
  Kind kind = Kind::Input;
  InputSource source;
  std::optional<DcxTable> table;  // none for a PCX file
  size_t lastPage = 0;            // the page imported last: a new pass begins at or before it
  // Held while the source's bytes are read in or read, so that a read beside an
  // import of the same input finds them whole.
  mutable std::mutex mutex;

  pcx_input() = default;
  pcx_input(const pcx_input&) = delete;
  pcx_input& operator=(const pcx_input&) = delete;
};

// PCX_OK when `page` (from 1) of the input can be imported, else the failure.
int PageFailure(const pcx_input& input, size_t page);

// The picture played at one size and with one pair of limits.
struct Rendering {
  bool played = false;
  int width = 0;
  int height = 0;
  uint64_t maxPixels = 0;
  unsigned budget = 0;
  int status = PCX_OK;
  std::string error;
  Raster raster;
  // A raster played in a worker: its rows as the worker sent them, where raster.bits
  // points.
  std::unique_ptr<BYTE[]> received;
  std::optional<SampleFormat> samples;
};
// Gives back the raster's surface or mapping.
void ReleaseRendering(Rendering* rendering);

struct pcx_picture {
  Kind kind = Kind::Picture;
  HMETAFILE metafile = 0;  // the platform's, or 0 for a picture that plays in workers
  // A picture that plays in workers (from a worker's import, or from a metafile with
  // isolation on): its metafile's bytes, and a sealed memfd of them, made for its
  // first play, which each play is sent.
  std::unique_ptr<BYTE[]> workerBytes;
  int memfd = -1;
  uint64_t memfdName = 0;  // one of its own in this process: the worker's name for it
  size_t metafileSize = 0;
  RECT bounds{};
  bool mapped = false;  // the metafile sets its own mapping mode, window or viewport
  WORD unitsPerInch = 0;
  std::string colourSource;
  std::string warning;
  // Played once for each: at its own size with the default limits (the pixel queries,
  // whose pixels stay valid until the picture is freed, and the outputs asked for the
  // same), and at the size and limits of the other outputs, replaced by the next of
  // them that asks for another.
  Rendering own;
  Rendering other;
  std::vector<uint8_t> rgb;  // of `own`, as the pixel queries give it
  std::vector<uint8_t> palette;
  std::vector<uint8_t> indices;
  int paletteCount = -1;  // -1: not counted yet; 0: more than 256 colours
  // The metafile's records by kind, listed on the first question.
  mutable std::optional<std::vector<pcx_record>> records;

  pcx_picture() = default;
  ~pcx_picture();  // under the platform lock when it holds the platform's objects
  pcx_picture(const pcx_picture&) = delete;
  pcx_picture& operator=(const pcx_picture&) = delete;
};

struct pcx_pageset {
  Kind kind = Kind::PageSet;
  std::unique_ptr<PageWriter> set;
  std::string path;  // empty when writing a descriptor
  int fd = -1;
  bool pdf = false;
  pcx_options options;
};

// One lock for every call that reaches the platform in this process: short, except
// over an in-process import. Recursive, so a callback of an in-process import may free
// a picture.
std::unique_lock<std::recursive_mutex> LockPlatform();
// The lock when the picture holds objects of the platform, else none.
std::unique_lock<std::recursive_mutex> LockPlatformFor(const pcx_picture& picture);

// The metafile's records, from the platform or as the worker sent them.
std::span<const BYTE> MetaFileRecords(const pcx_picture& picture);

// The records of a picture made from a metafile with isolation on, copied into it; a
// worker loads them once, as the platform in this process would: PCX_OK, or
// PCX_ERR_METAFILE when it refuses them, or the worker's failure.
int ShareRecords(pcx_picture* picture, std::span<const BYTE> records, const pcx_options& options);
// Plays a picture that plays in workers at `width` x `height` with the limits of
// `options` in a worker: PCX_OK with the play's status, message and raster in `*played`
// (as RenderMetaFile gives them), or the failure of the worker or of its memory.
int PlayInWorker(pcx_picture& picture, int width, int height, const pcx_options& options,
                 Rendering* played);

// Whether new filters run their imports in workers: PCXFILTER_ISOLATION=off, or
// pcx_set_isolation, turns it off.
bool IsolationOn();

// The calling thread's last failure: Fail records it and returns the status.
int Fail(int status, std::string message);
int Succeed();
void SetFilterResult(int code);

template <typename T>
bool IsKind(const T* object, Kind kind) {
  return object && object->kind == kind;
}

// The options given, or the defaults for NULL; BadOptions: neither NULL nor options.
const pcx_options& OptionsOrDefaults(const pcx_options* options);
bool BadOptions(const pcx_options* options);
int FailBadOptions();

// Sets up the filter's block for options whose imports use host I/O or not; a
// block that already uses it keeps it.
int PrepareFilter(pcx_filter* filter, const pcx_options& options, bool hostIO);
// The block settings the workers set up for these options: an interactive preferences
// dialog is shown in a worker once, and its answer asked of every worker's block.
int PrepareInWorkers(pcx_filter* filter, const pcx_options& options, BlockSettings* settings);

// A C call's body, with allocation failures turned into PCX_ERR_NOMEM.
template <typename Body>
int Guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(PCX_ERR_NOMEM, "not enough memory");
  }
}
// The body of a call that imports, plays or writes: refused from inside a callback of
// an import, which would wait on itself or run the platform inside the filter.
template <typename Body>
int GuardedWork(Body&& body) {
  if (InCallback()) return Fail(PCX_ERR_ARGUMENT, "called from a callback");
  return Guarded(body);
}

// pcx_import, pcx_import_file and pcx_picture_from_metafile: the steps of an import
// (the checks of the header, the working block, IMPORTGR) and pictures made from
// metafile bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api.h"
#include "events.h"
#include "fault_injection.h"
#include "import_limits.h"
#include "metafile_records.h"
#include "placeable.h"
#include "pool.h"

namespace {

std::optional<BYTE> PaletteMarker(const InputSource& source) {
  std::optional<uint64_t> at = EndPaletteMarkerOffset(source.size());
  if (!at) return {};
  std::vector<BYTE> marker = source.Read(*at, 1);
  if (marker.empty()) return {};
  return marker[0];
}

// The first bitmap of the filter's metafile; none when it has none.
std::optional<DibRecord> FirstBitmap(std::span<const BYTE> metafile) {
  std::optional<DibRecord> first;
  if (std::optional<MetaFileView> view = ViewMetaFile(metafile))
    ForEachRecord(*view, [&first](const MetaRecord& r) {
      if (!first && r.function == META_STRETCHDIB) first = ParseStretchDib(r);
    });
  return first;
}

// Where the picture's colours come from. The bitmap the filter built says whether it
// kept 24-bit colour or reduced it, and a table of 8 colours is the fixed one of
// three one-bit planes; for the rest the header says which table a bitmap of that
// depth takes. Empty when the filter built no bitmap.
std::string ColourSource(const InputSource& source, std::span<const BYTE> metafile) {
  const std::optional<PCXHeader> h = ReadHeader(source);
  const std::optional<DibRecord> bitmap = FirstBitmap(metafile);
  if (!h || !bitmap) return {};
  const WORD bits = bitmap->info.biBitCount;
  if (bits == 24) return "24-bit colour";
  if (h->planes * h->planeBits == 24) return "24-bit colour, reduced to a palette";
  if (bitmap->info.biClrUsed == 8) return "fixed 8 colours";
  const bool twoOrFive = h->version == 2 || h->version == 5;
  if (h->version == 3 || (twoOrFive && bits == 1)) return "fixed colour table";
  if (h->version == 5 && bits == 8 && PaletteMarker(source) == 12)
    return "256-colour palette at the end";
  return "header palette";
}

// The pixel limit and what is left of the input's work budget, before the filter
// builds anything.
int CheckHeader(const InputSource& source, const pcx_options& o) {
  if (source.size() == 0) return Fail(PCX_ERR_EMPTY, "the input is empty");
  std::optional<PCXHeader> header = ReadHeader(source);
  // Bytes that are no PCX header are the filter's to refuse (5301), not a size.
  if (!header || header->manufacturer != 10) return PCX_OK;
  PictureSize size = HeaderPictureSize(*header, o.reduce);
  if (size.width * size.height > o.maxPixels)
    return Fail(PCX_ERR_TOO_LARGE, TooManyPixels(size.width, size.height, o.maxPixels));
  const uint64_t work = DecodingWork(*header, o.screenDepth);
  const uint64_t budget = WorkBudget(o.workBudget, o.maxPixels);
  uint64_t& used = source.workUsed();
  const uint64_t left = budget - std::min(used, budget);
  if (work <= left) {
    used += work;
    return PCX_OK;
  }
  std::string why = "decoding it takes " + std::to_string(work) + " bytes, more than ";
  if (left == budget)
    why += "the work budget of " + std::to_string(budget);
  else
    why += "the " + std::to_string(left) + " left of the file's work budget of " +
           std::to_string(budget);
  return Fail(PCX_ERR_BUDGET, why);
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Why bytes the filter failed on are no PCX file at all: a first byte that is not a
// PCX file's 10, or fewer bytes than a header. Empty when they could be one.
std::string NotPcxReason(const InputSource& source) {
  const std::vector<BYTE> first = source.Read(0, 1);
  if (!first.empty() && first[0] != 10) {
    char text[40];
    std::snprintf(text, sizeof text, "its first byte is 0x%02X", first[0]);
    return text;
  }
  if (source.size() < sizeof(PCXHeader))
    return "it holds " + std::to_string(source.size()) + (source.size() == 1 ? " byte" : " bytes") +
           ", fewer than a header's " + std::to_string(sizeof(PCXHeader));
  return {};
}

// The failure of an import that gave no picture, as the filter's result says it. A
// failed read of bytes that are no PCX file (a text shorter than the header the
// filter reads) is no damaged picture: the message says what the bytes are, with the
// filter's result beside it.
int FilterFailure(const InputSource& source, const ImportResult& result, const pcx_options& o,
                  bool timedOut, bool cancelled) {
  const int code = result.code;
  const std::string withCode = " (" + std::to_string(code) + ")";
  if (code == 0) return Fail(PCX_ERR_FILTER, "the filter returned no picture");
  if (code == FILTER_ABORTED && timedOut)
    return Fail(PCX_ERR_TIMEOUT, "cancelled when the timeout of " + Seconds(o.timeout) +
                                     " seconds passed" + withCode);
  const std::string line = FilterResultMeaning(code) + withCode;
  if (code == FILTER_ABORTED || cancelled) return Fail(PCX_ERR_CANCELLED, line);
  if (code == FILTER_BAD_FILE_DATA) {
    if (std::string reason = NotPcxReason(source); !reason.empty())
      return Fail(PCX_ERR_NOT_PCX, "not a PCX file (" + reason + "; the filter answered " +
                                       std::to_string(code) + ")");
  }
  if (code == FILTER_NOT_MY_FILE) return Fail(PCX_ERR_NOT_PCX, line);
  return Fail(PCX_ERR_FILTER, line);
}

// The status of a file that could not be read whole: it changed, or it could not.
int ReadFailure(const std::string& error) {
  return error == kChangedWhileRead ? PCX_ERR_CHANGED : PCX_ERR_OPEN;
}

// The failure of an import that ran, or its picture: the filter's result, a file that
// changed meanwhile, a file that ends early.
int Finish(const InputSource& source, const pcx_options& o, const ImportOutcome& outcome,
           std::unique_ptr<pcx_picture> picture, pcx_picture** out) {
  const ImportResult& result = outcome.result;
  SetFilterResult(result.code);
  picture->bounds = result.pict.bounds;
  picture->unitsPerInch = result.pict.unitsPerInch;
  if (source.Changed()) return Fail(PCX_ERR_CHANGED, kChangedWhileRead);
  if (result.code != 0 || !result.pict.hMetaFile)
    return FilterFailure(source, result, o, outcome.timedOut, outcome.cancelled);
  if (outcome.cancelled) return Fail(PCX_ERR_CANCELLED, "cancelled");
  if (outcome.endsEarly && o.strict)
    return Fail(PCX_ERR_TRUNCATED, "the file ends before the picture does");
  if (outcome.endsEarly) picture->warning = kEndsEarly;
  picture->colourSource = ColourSource(source, MetaFileRecords(*picture));
  *out = picture.release();
  return Succeed();
}

int ImportInProcess(pcx_filter* filter, pcx_input* input, const InputSource& source,
                    const pcx_options& o, std::unique_ptr<pcx_picture> picture, pcx_picture** out) {
  auto lock = LockPlatform();
  if (int status = PrepareFilter(filter, o, o.hostIO || source.inMemory())) return status;
  std::string error;
  if (filter->engine.blockHostIO) {
    std::lock_guard<std::mutex> reading(input->mutex);
    if (!input->source.EnsureInMemory(&error)) return Fail(ReadFailure(error), error);
  }
  ImportOutcome outcome = ImportWithEvents(filter->engine, o, source.name(), source.bytes());
  picture->metafile = outcome.result.pict.hMetaFile;
  return Finish(source, o, outcome, std::move(picture), out);
}

// A new open file of the input's file for a worker (so that it reads at its own
// position); -1 with `error` when it cannot be had.
int DescriptorForWorker(const InputSource& file, std::string* error) {
  const std::string proc = "/proc/self/fd/" + std::to_string(file.descriptor());
  int fd = open(proc.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) *error = std::string("cannot open: ") + std::strerror(errno);
  return fd;
}

worker::ImportRequest RequestFor(const pcx_options& o, const BlockSettings& settings) {
  worker::ImportRequest r;
  r.reduce = settings.reduce;
  r.invert = settings.invert;
  r.interactivePrefs = settings.interactivePrefs;
  r.screenDepth = o.screenDepth;
  r.timeout = o.timeout;
  r.memoryBudget = MemoryBudget(o.memoryBudget, o.maxPixels);
  r.progress = o.progress != nullptr;
  r.trace = o.trace != nullptr;
  r.messageBox = o.messageBox != nullptr;
  r.terminal = o.terminalFd >= 0;
  r.failAllocation = FaultVariable(kFailAllocation);
  r.failLock = FaultVariable(kFailLock);
  return r;
}

// The terminal for a worker: one it can read the keys from, since it may open nothing.
// -1 for none; `*owned` when the caller closes it.
int TerminalForWorker(int terminalFd, bool* owned) {
  *owned = false;
  const int mode = terminalFd >= 0 ? fcntl(terminalFd, F_GETFL) : -1;
  if (mode < 0 || (mode & O_ACCMODE) == O_RDWR || !isatty(terminalFd)) return terminalFd;
  const char* name = ttyname(terminalFd);
  const int opened = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  *owned = opened >= 0;
  return opened >= 0 ? opened : terminalFd;
}

// After the timeout's Cancel, the filter has this long to end before its worker is killed.
constexpr double kTimeoutGrace = 1.0;

// One request on a worker of the filter's module; the worker is ended when it failed.
int RunInWorker(pcx_filter* filter, const worker::ImportRequest& request, Transfer& transfer,
                const pcx_options& o, worker::ImportReply* reply) {
  std::optional<WorkerLease> lease;
  std::string error;
  const double hostTimeout = o.timeout > 0 ? o.timeout + kTimeoutGrace : 0;
  int status = kNotSent;
  for (int tries = 0; status == kNotSent && tries < 2; ++tries) {
    lease.emplace();
    if (int leased = LeaseWorker(filter->path, &*lease, &error, tries > 0))
      return Fail(leased, filter->path + ": " + error);
    bool owned = false;
    const int terminalFd = TerminalForWorker(o.terminalFd, &owned);
    status = RunRequest(*lease, request, transfer, terminalFd, o, hostTimeout, reply, &error);
    if (owned) close(terminalFd);
  }
  if (status == kNotSent) status = PCX_ERR_WORKER;
  if (status) return Fail(status, error);
  if (!reply->refused.empty()) {
    lease->End(true);
    transfer.picture.reset();
    return Fail(PCX_ERR_WORKER, "the filter tried a call the sandbox refuses: " + reply->refused);
  }
  return PCX_OK;
}

int ImportInWorker(pcx_filter* filter, pcx_input* input, const InputSource& source, uint64_t offset,
                   const pcx_options& o, std::unique_ptr<pcx_picture> picture, pcx_picture** out) {
  BlockSettings settings;
  if (int status = PrepareInWorkers(filter, o, &settings)) return status;
  if (settings.prefsCancelled) {
    SetFilterResult(FILTER_ABORTED);
    return FilterFailure(source, ImportResult{FILTER_ABORTED, {}}, o, false, false);
  }
  worker::ImportRequest request = RequestFor(o, settings);
  request.hostIO = o.hostIO || source.inMemory();
  request.name = source.name();
  request.offset = offset;
  request.size = source.size();
  Transfer transfer;
  request.inlineInput = input->source.inMemory();
  if (request.inlineInput) {
    transfer.input = source.bytes();
  } else {
    std::string error;
    transfer.inputFd = DescriptorForWorker(input->source, &error);
    if (transfer.inputFd < 0) return Fail(PCX_ERR_OPEN, error);
  }
  transfer.largestPicture = std::min<uint64_t>(PCX_MAX_METAFILE_BYTES, request.memoryBudget);
  worker::ImportReply reply;
  const int status = RunInWorker(filter, request, transfer, o, &reply);
  if (transfer.inputFd >= 0) close(transfer.inputFd);
  if (status) return status;
  if (reply.status) {
    if (reply.status == PCX_ERR_ARGUMENT) return Fail(reply.status, reply.error);
    return Fail(reply.status, filter->path + ": " + reply.error);
  }
  ImportOutcome outcome;
  outcome.result.code = reply.code;
  auto side = [](int32_t value) { return static_cast<SHORT>(value); };
  outcome.result.pict.bounds = {side(reply.left), side(reply.top), side(reply.right),
                                side(reply.bottom)};
  outcome.result.pict.unitsPerInch = static_cast<WORD>(reply.unitsPerInch);
  outcome.timedOut = reply.timedOut;
  outcome.endsEarly = reply.endsEarly;
  outcome.cancelled = reply.cancelled;
  // The picture's handle stands for "a picture came back"; its bytes are the host's.
  outcome.result.pict.hMetaFile = transfer.picture ? 1 : 0;
  picture->bounds = outcome.result.pict.bounds;
  picture->workerBytes = std::move(transfer.picture);
  picture->metafileSize = static_cast<size_t>(reply.metafileSize);
  if (request.hostIO && reply.bytesRead < request.size)
    return Fail(PCX_ERR_CHANGED, kChangedWhileRead);
  return Finish(source, o, outcome, std::move(picture), out);
}

int Import(pcx_filter* filter, pcx_input* input, size_t page, const pcx_options& o,
           pcx_picture** out) {
  InputSource pageSource;
  uint64_t offset = 0;
  std::string error;
  if (page > 0) {
    if (int status = PageFailure(*input, page)) return status;
    // In-process, the host's I/O procedure serves each page from the file's bytes in
    // memory; a worker reads the page from the file.
    if (!filter->isolated) {
      std::lock_guard<std::mutex> reading(input->mutex);
      if (!input->source.EnsureInMemory(&error)) return Fail(ReadFailure(error), error);
    }
    const DcxPage& entry = input->table->pages[page - 1];
    pageSource.OpenPage(input->source, entry);
    offset = entry.offset;
  } else if (input->table) {
    if (!input->table->error.empty()) return Fail(PCX_ERR_DCX, input->table->error);
    return Fail(PCX_ERR_PAGE,
                "is a DCX file: its pages are 1 to " + std::to_string(input->table->pages.size()));
  }
  const InputSource& source = page > 0 ? pageSource : input->source;
  if (page == 0 || page <= input->lastPage) source.workUsed() = 0;
  input->lastPage = page;
  if (int status = CheckHeader(source, o)) return status;
  auto picture = std::make_unique<pcx_picture>();
  if (filter->isolated)
    return ImportInWorker(filter, input, source, offset, o, std::move(picture), out);
  return ImportInProcess(filter, input, source, o, std::move(picture), out);
}

}  // namespace

int PrepareInWorkers(pcx_filter* filter, const pcx_options& o, BlockSettings* settings) {
  const BlockSettings wanted{o.reduce, o.invert, o.interactivePrefs};
  *settings = {o.reduce, o.invert, false};
  if (!o.interactivePrefs) return PCX_OK;
  std::lock_guard<std::mutex> lock(filter->prefsMutex);
  if (filter->chosenInvert && filter->prefsSettings == wanted) {
    settings->invert = *filter->chosenInvert;
    return PCX_OK;
  }
  if (o.terminalFd < 0) return Fail(PCX_ERR_ARGUMENT, "the preferences dialog needs a terminal");
  worker::ImportRequest request = RequestFor(o, wanted);
  request.prepareOnly = true;
  worker::ImportReply reply;
  Transfer transfer;
  if (int status = RunInWorker(filter, request, transfer, o, &reply)) return status;
  if (reply.status == PCX_ERR_ARGUMENT) return Fail(reply.status, reply.error);
  if (reply.status) return Fail(reply.status, filter->path + ": " + reply.error);
  // A cancelled dialog cancels the import that follows, and the next one asks again.
  if (reply.chosenInvert == worker::kPrefsCancelled) {
    settings->prefsCancelled = true;
    return PCX_OK;
  }
  filter->prefsSettings = wanted;
  filter->chosenInvert = reply.chosenInvert == 1;
  settings->invert = *filter->chosenInvert;
  return PCX_OK;
}

namespace {

// The largest metafile the platform holds: its largest global block.
constexpr uint64_t kMaxMetaFileBytes = PCX_MAX_METAFILE_BYTES;

// Where the picture lies and whether it sets its own window; false with `error`.
std::string TooLargeMetaFile(uint64_t size) {
  return "too large: " + std::to_string(size) + " bytes, more than the " +
         std::to_string(kMaxMetaFileBytes) + " a metafile can hold";
}

bool FindBounds(std::span<const BYTE> file, std::span<const BYTE>* records, pcx_picture* picture,
                std::string* error) {
  std::optional<PlaceableHeader> placeable = ParsePlaceableHeader(file);
  *records = placeable ? file.subspan(kPlaceableSize) : file;
  std::optional<MetaFileView> view = ViewMetaFile(*records);
  uint64_t size = view ? uint64_t{LoadLong(records->data() + 6)} * 2 : 0;
  // Some writers (Inkscape) count the placeable header in the metafile's size.
  if (placeable && size > records->size() && size - kPlaceableSize <= records->size())
    size -= kPlaceableSize;
  if (view && size > kMaxMetaFileBytes && size <= records->size()) {
    *error = TooLargeMetaFile(size);
    return false;
  }
  if (!view || size > records->size()) {
    *error = "not a Windows metafile";
    return false;
  }
  *records = records->first(static_cast<size_t>(size));
  view = ViewMetaFile(*records);
  if (!view) {
    *error = "not a Windows metafile";
    return false;
  }
  if (std::string undrawn = UndrawnRecords(*view); !undrawn.empty())
    picture->warning = "not drawn: " + undrawn;
  // With or without a placeable header the records play alike, so that a picture
  // and its rewrite behind one draw the same.
  picture->mapped = SetsMapping(*view);
  if (placeable) {
    picture->bounds = placeable->bounds;
    picture->unitsPerInch = placeable->unitsPerInch;
    return true;
  }
  std::optional<RECT> extent = PictureExtent(*view);
  if (!extent) {
    *error = "cannot tell the picture's size: no placeable header, window or bitmaps";
    return false;
  }
  picture->bounds = *extent;
  picture->unitsPerInch = 0;
  return true;
}

}  // namespace

extern "C" {

int pcx_import(pcx_filter* filter, pcx_input* input, size_t page, const pcx_options* options,
               pcx_picture** out) {
  SetFilterResult(PCX_NO_FILTER_RESULT);
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the picture");
  *out = nullptr;
  if (!IsKind(filter, Kind::Filter)) return Fail(PCX_ERR_ARGUMENT, "not a filter");
  if (!IsKind(input, Kind::Input)) return Fail(PCX_ERR_ARGUMENT, "not an input");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] { return Import(filter, input, page, OptionsOrDefaults(options), out); });
}

int pcx_import_file(pcx_filter* filter, const char* path, const pcx_options* options,
                    pcx_picture** out) {
  SetFilterResult(PCX_NO_FILTER_RESULT);
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the picture");
  *out = nullptr;
  pcx_input* input = nullptr;
  if (int status = pcx_input_open_file(path, &input)) return status;
  int status = pcx_import(filter, input, pcx_input_page_count(input) > 0 ? 1 : 0, options, out);
  pcx_input_free(input);
  return status;
}

int pcx_picture_from_metafile(const void* data, size_t size, const pcx_options* options,
                              pcx_picture** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the picture");
  *out = nullptr;
  if (!data && size > 0) return Fail(PCX_ERR_ARGUMENT, "no bytes");
  if (BadOptions(options)) return FailBadOptions();
  return GuardedWork([&] {
    auto picture = std::make_unique<pcx_picture>();
    std::span<const BYTE> records;
    std::string error;
    if (!FindBounds({static_cast<const BYTE*>(data), size}, &records, picture.get(), &error))
      return Fail(PCX_ERR_METAFILE, error);
    if (IsolationOn()) {
      if (int status = ShareRecords(picture.get(), records, OptionsOrDefaults(options)))
        return status;
      *out = picture.release();
      return Succeed();
    }
    auto lock = LockPlatform();
    picture->metafile = LoadMetaFile(records);
    if (!picture->metafile) return Fail(PCX_ERR_METAFILE, "not a Windows metafile");
    *out = picture.release();
    return Succeed();
  });
}

int pcx_picture_from_metafile_input(const pcx_input* input, const pcx_options* options,
                                    pcx_picture** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the picture");
  *out = nullptr;
  if (!IsKind(input, Kind::Input)) return Fail(PCX_ERR_ARGUMENT, "not an input");
  const uint64_t size = input->source.size();
  if (size > kMaxMetaFileBytes + kPlaceableSize)
    return Fail(PCX_ERR_METAFILE, TooLargeMetaFile(size));
  std::vector<BYTE> bytes;
  if (int status = Guarded([&] {
        std::lock_guard<std::mutex> reading(input->mutex);
        bytes = input->source.Read(0, static_cast<size_t>(size));
        return Succeed();
      }))
    return status;
  return pcx_picture_from_metafile(bytes.data(), bytes.size(), options, out);
}

}  // extern "C"

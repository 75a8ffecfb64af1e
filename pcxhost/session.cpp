#include "session.h"

#include <testing.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <cstdio>

#include "import_limits.h"
#include "raster.h"
#include "results.h"
#include "trace.h"

namespace {

bool WantsProgress(const RunOptions& options) {
  if (options.quiet || options.progress == ProgressMode::Never) return false;
  return options.progress == ProgressMode::Always || isatty(STDERR_FILENO);
}

}  // namespace

void ShowProgress(const RunOptions& options, bool show) {
  Win16SetDisplay(show && WantsProgress(options) ? WIN16_DISPLAY_TERMINAL : WIN16_DISPLAY_HEADLESS,
                  STDERR_FILENO);
}

bool OpenSession(const RunOptions& options, bool hostIO, bool perImportTrace, Session* session) {
  std::string error;
  if (!options.tracePath.empty() && !OpenTrace(options.tracePath, perImportTrace, &error)) {
    PrintLine(ErrorLine(options.tracePath, error));
    return false;
  }
  InstallObservers();
  Win16SetScreenDepth(options.filter.screenDepth, 1);
  std::string path =
      options.filter.filterPath.empty() ? DefaultFilterPath() : options.filter.filterPath;
  if (!LoadFilter(path, &session->module, &error)) {
    PrintLine(ErrorLine(path, error));
    CloseTrace();
    return false;
  }
  session->hostIO = hostIO;
  if (options.filter.prefs) Win16SetDisplay(WIN16_DISPLAY_TERMINAL, STDERR_FILENO);
  session->block = PrepareBlock(session->module, options.filter, hostIO);
  ShowProgress(options, true);
  if (!session->block) {
    PrintLine(FailureLine(path, 5311));
    CloseSession(session);
    return false;
  }
  return true;
}

void CloseSession(Session* session) {
  Win16SetDisplay(WIN16_DISPLAY_HEADLESS, STDERR_FILENO);
  FreeBlock(session->block);
  session->block = 0;
  FreeFilter(&session->module);
  Win16SetMessageObserver(nullptr);
  Win16SetMessageBoxProc(nullptr, nullptr);
  CloseTrace();
}

bool OpenInput(const Session& session, const std::string& name, InputSource* input,
               std::vector<std::string>* messages) {
  std::string error;
  if (input->Open(name, session.hostIO, &error)) return true;
  messages->push_back(ErrorLine(name, error));
  return false;
}

namespace {

// The pixel limit and the work budget; false with the refusal in `messages`.
bool WithinLimits(const PCXHeader& header, const RunOptions& options, const InputSource& input,
                  Imported* imported, std::vector<std::string>* messages) {
  PictureSize size = HeaderPictureSize(header, options.filter.reduce);
  if (size.width * size.height > options.maxPixels) {
    imported->status = PCX_ERR_TOO_LARGE;
    messages->push_back(
        ErrorLine(input.name(), TooManyPixels(size.width, size.height, options.maxPixels)));
    return false;
  }
  const uint64_t work = DecodingWork(header, options.filter.screenDepth);
  const uint64_t budget = WorkBudget(options);
  uint64_t& used = input.workUsed();
  const uint64_t left = budget - std::min(used, budget);
  if (work <= left) {
    used += work;
    return true;
  }
  imported->status = PCX_ERR_BUDGET;
  std::string why = "decoding it takes " + std::to_string(work) + " bytes, more than ";
  if (left == budget)
    why += "the work budget of " + std::to_string(budget);
  else
    why += "the " + std::to_string(left) + " left of the file's work budget of " +
           std::to_string(budget);
  messages->push_back(ErrorLine(input.name(), why + " (--max-work)"));
  return false;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The failure of an import that gave no picture, or false when it gave one.
bool Failed(const ImportResult& result, const RunOptions& options, bool timedOut,
            Imported* imported, std::string* failure) {
  if (result.code == 0 && result.pict.hMetaFile) return false;
  if (result.code == 0) {
    imported->status = PCX_ERR_FILTER;
    *failure = "the filter returned no picture";
  } else if (result.code == FILTER_ABORTED && timedOut) {
    imported->status = PCX_ERR_TIMEOUT;
    *failure = "cancelled when the timeout of " + Seconds(options.timeoutSeconds) +
               " seconds passed (" + std::to_string(result.code) + ")";
  } else {
    imported->status = result.code == FILTER_ABORTED ? PCX_ERR_CANCELLED : PCX_ERR_FILTER;
    *failure = ResultMeaning(result.code) + " (" + std::to_string(result.code) + ")";
  }
  return true;
}

}  // namespace

bool ImportInput(const Session& session, const RunOptions& options, const InputSource& input,
                 Imported* imported, std::vector<std::string>* messages) {
  const std::string& name = input.name();
  if (std::optional<PCXHeader> header = ReadHeader(input))
    if (!WithinLimits(*header, options, input, imported, messages)) return false;
  BeginTraceImport(name);
  ImportResult result;
  bool timedOut = false, endsEarly = false;
  {
    ImportWatch watch(options.timeoutSeconds);
    result = RunImport(session.module, session.block, input);
    timedOut = watch.timedOut();
    endsEarly = watch.reachedEnd();
  }
  EndTraceImport();
  imported->code = result.code;
  imported->pict = result.pict;
  std::string failure;
  if (input.Changed()) {
    imported->status = PCX_ERR_CHANGED;
    failure = kChangedWhileRead;
  } else if (!Failed(result, options, timedOut, imported, &failure)) {
    if (!endsEarly) return true;
    if (!options.strict) {
      imported->warning = kEndsEarly;
      messages->push_back(ErrorLine(name, kEndsEarly));
      return true;
    }
    imported->status = PCX_ERR_TRUNCATED;
    failure = "the file ends before the picture does (--strict)";
  }
  if (result.pict.hMetaFile) DeleteMetaFile(result.pict.hMetaFile);
  imported->pict.hMetaFile = 0;
  messages->push_back(ErrorLine(name, failure));
  return false;
}

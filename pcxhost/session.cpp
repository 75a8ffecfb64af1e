/*
 * Runs the steps around an import: open the session, open an input, import it, close the session.
 * OpenSession sets up the trace, the observers, the filter and the working block, and CloseSession
 * takes them down; the one block is used for each import in between. Failures to open the session
 * are printed at once, while those of an input are added to the caller's `messages`.
 */
#include "session.h"

#include <testing.h>
#include <unistd.h>
#include <winhost.h>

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
  // The trace is opened before InstallObservers, which does nothing without one.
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
  // With preferences asked for, PrepareBlock runs on the terminal display even when the options
  // are quiet; ShowProgress then sets the display for the imports.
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
  // The observers go before the trace closes: Append does not test for an open file and would go
  // on filling the buffer.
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

// When ReadHeader gives no header, the size test is skipped and the filter decides. On true the
// caller owns the metafile in `imported`; on false that handle must not be used, as a metafile
// that came with an error code is deleted here.
bool ImportInput(const Session& session, const RunOptions& options, const InputSource& input,
                 Imported* imported, std::vector<std::string>* messages) {
  const std::string& name = input.name();
  if (std::optional<PCXHeader> header = ReadHeader(input)) {
    PictureSize size = HeaderPictureSize(*header, options.filter.reduce);
    if (size.width * size.height > options.maxPixels) {
      messages->push_back(
          ErrorLine(name, TooManyPixels(size.width, size.height, options.maxPixels)));
      return false;
    }
  }
  BeginTraceImport(name);
  ImportResult result = RunImport(session.module, session.block, input);
  EndTraceImport();
  imported->code = result.code;
  imported->pict = result.pict;
  if (result.code == 0 && result.pict.hMetaFile) return true;
  if (result.pict.hMetaFile) DeleteMetaFile(result.pict.hMetaFile);
  messages->push_back(result.code == 0 ? ErrorLine(name, "the filter returned no picture")
                                       : FailureLine(name, result.code));
  return false;
}

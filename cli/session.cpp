/*
 * Sets up the trace, the options and the filter for a run, and takes each import through them.
 * OpenSession comes first, ImportInput then handles one page a call, and CloseSession releases
 * everything. The Session keeps a pointer to the RunOptions, which must outlive it. OpenInput and
 * KindOf need no session.
 */
#include "session.h"

#include <unistd.h>

#include "results.h"
#include "trace.h"

namespace {

// A trace on standard error would run through the dialog drawn there.
bool WantsProgress(const RunOptions& options) {
  // Quiet wins even over ProgressMode::Always. What remains after these two tests is the automatic
  // case.
  if (options.quiet || options.progress == ProgressMode::Never) return false;
  if (options.progress == ProgressMode::Always) return true;
  return options.tracePath != "-" && isatty(STDERR_FILENO);
}

// The filter's message boxes as the platform shows them: on the terminal with the
// progress, else on standard error.
int ShownByTheDisplay(void*, const char*, const char*, unsigned) {
  return 0;
}

// The options of the filter and its outputs as the command line gives them.
bool SetOptions(const RunOptions& run, pcx_options* options) {
  // The chain stops at the first setter that fails, and OpenSession then prints the library's
  // message for it. The trace callback is set only when there is a trace path.
  return pcx_options_set_reduce(options, run.filter.reduce) == PCX_OK &&
         pcx_options_set_invert(options, run.filter.invert) == PCX_OK &&
         pcx_options_set_screen_depth(options, run.filter.screenDepth) == PCX_OK &&
         pcx_options_set_host_io(options, run.filter.hostIO) == PCX_OK &&
         pcx_options_set_max_pixels(options, run.maxPixels) == PCX_OK &&
         pcx_options_set_exact(options, run.exact) == PCX_OK &&
         pcx_options_set_png_level(options, run.pngLevel) == PCX_OK &&
         pcx_options_set_units_per_inch(options, run.unitsPerInch) == PCX_OK &&
         pcx_options_set_work_budget(options, run.workBudget) == PCX_OK &&
         pcx_options_set_memory_budget(options, run.memoryBudget) == PCX_OK &&
         pcx_options_set_timeout(options, run.timeoutSeconds) == PCX_OK &&
         pcx_options_set_strict(options, run.strict) == PCX_OK &&
         pcx_options_set_message_box(options, ShownByTheDisplay, nullptr) == PCX_OK &&
         (run.tracePath.empty() || pcx_options_set_trace(options, TraceLine, nullptr) == PCX_OK);
}

// The preferences dialog is answered on the terminal, whatever the progress shows.
bool Prepare(const Session& session) {
  // Both settings must be in the options before pcx_filter_prepare, which is given them on the
  // last line. Without prefs, neither is touched.
  if (session.run->filter.prefs &&
      (pcx_options_set_interactive_prefs(session.options, 1) != PCX_OK ||
       pcx_options_set_terminal(session.options, STDERR_FILENO) != PCX_OK))
    return false;
  return pcx_filter_prepare(session.filter, session.options) == PCX_OK;
}

}  // namespace

// The caller can hide the dialogs but not force them: true still depends on WantsProgress. The
// terminal is set to -1 when nothing is to be shown.
void ShowProgress(Session& session, bool show) {
  session.progressShown = show && WantsProgress(*session.run);
  pcx_options_set_terminal(session.options, session.progressShown ? STDERR_FILENO : -1);
}

bool OpenSession(const RunOptions& options, bool perImportTrace, Session* session) {
  std::string error;
  // The trace is opened first, so that TraceLine has somewhere to write once the filter is opened
  // and prepared. On failure nothing else exists yet, so there is nothing to close.
  if (!options.tracePath.empty() && !OpenTrace(options.tracePath, perImportTrace, &error)) {
    PrintLine(ErrorLine(options.tracePath, error));
    return false;
  }
  session->run = &options;
  const char* path =
      options.filter.filterPath.empty() ? nullptr : options.filter.filterPath.c_str();
  if (pcx_options_new(&session->options) != PCX_OK || !SetOptions(options, session->options) ||
      pcx_filter_open(path, &session->filter) != PCX_OK || !Prepare(*session)) {
    // Printed before CloseSession, so that its library calls do not come between the failure and
    // the reading of its message.
    PrintLine(LibraryLine());
    CloseSession(session);
    return false;
  }
  // Has to follow Prepare, which may have pointed the terminal at standard error for the
  // preferences; this settles what the imports will use.
  ShowProgress(*session, true);
  return true;
}

// Also cleans up after an OpenSession that failed halfway, when the filter or the options may
// still be null. The trace is closed last, so lines traced while the filter closes can still be
// written.
void CloseSession(Session* session) {
  pcx_filter_close(session->filter);
  session->filter = nullptr;
  pcx_options_free(session->options);
  session->options = nullptr;
  CloseTrace();
}

// On true the caller owns the input and has to free it.
bool OpenInput(const std::string& name, pcx_input** input, std::vector<std::string>* messages) {
  int status = name == "-" ? pcx_input_open_fd(STDIN_FILENO, "-", input)
                           : pcx_input_open_file(name.c_str(), input);
  if (status == PCX_OK) return true;
  messages->push_back(LibraryLine(name));
  return false;
}

InputKind KindOf(const pcx_input* input, const std::string& name,
                 std::vector<std::string>* messages) {
  switch (pcx_input_kind(input)) {
    case PCX_INPUT_DCX:
      return InputKind::Dcx;
    case PCX_INPUT_DAMAGED_DCX: {
      uint64_t offset, size;
      // Called only for its failure: asking for a page makes the library state what is wrong with
      // the table, and LibraryLine picks that up. The offset and size are not used.
      pcx_input_page_range(input, 1, &offset, &size);
      messages->push_back(LibraryLine(name));
      return InputKind::DamagedDcx;
    }
  }
  // Any kind other than the two DCX ones ends up here.
  return InputKind::Pcx;
}

Imported ImportInput(const Session& session, pcx_input* input, size_t page, const std::string& name,
                     std::vector<std::string>* messages, std::vector<std::string>* warnings) {
  Imported imported;
  BeginTraceImport(name);
  imported.status = pcx_import(session.filter, input, page, session.options, &imported.picture);
  // The code stays empty when the filter did not run, and EndTraceImport then discards the lines
  // of this import.
  if (pcx_last_filter_result() != PCX_NO_FILTER_RESULT) imported.code = pcx_last_filter_result();
  EndTraceImport(imported.code.has_value());
  if (imported.status != PCX_OK) {
    imported.failure = LibraryCause(imported.status);
    messages->push_back(ErrorLine(name, imported.failure));
  }
  // Tests the picture and not the status, since a picture can come with a warning. Nothing here
  // frees the picture; it passes to the caller.
  if (imported.picture) imported.warning = pcx_picture_warning(imported.picture);
  if (!imported.warning.empty())
    (warnings ? warnings : messages)->push_back(ErrorLine(name, imported.warning));
  return imported;
}

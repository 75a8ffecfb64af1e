// What import, batch and info share: the loaded filter, a prepared working block,
// the trace, the display, and one import from the input to the metafile.
#pragma once

#include <string>
#include <vector>

#include "filter_module.h"
#include "host_options.h"
#include "input.h"
#include "pcxhost.h"

struct Session {
  FilterModule module;
  HGLOBAL block = 0;
  bool hostIO = false;
};

// Sets up the trace, the screen, the display and the filter; false after printing
// why it failed.
bool OpenSession(const RunOptions& options, bool hostIO, bool perImportTrace, Session* session);
void CloseSession(Session* session);
// Shows the filter's dialogs on the terminal during imports, or not.
void ShowProgress(const RunOptions& options, bool show);

// Opens an input as the session reads it; false with a line in `messages`.
bool OpenInput(const Session& session, const std::string& name, InputSource* input,
               std::vector<std::string>* messages);

// One import: checks the picture's size against the pixel limit and its decoding
// work against what is left of the input's work budget, runs the filter under the
// timeout, and checks that the file did not change meanwhile. False with a failure
// line in `messages` when there is no picture; a warning line (the file ends before
// the picture does) goes there too.
struct Imported {
  int code = 0;  // the filter's result; 0 when the filter was not called
  PictInfo pict{};
  int status = PCX_OK;  // how it went, as pcxhost.h says it
  std::string warning;  // what the import ran into, or ""
};
bool ImportInput(const Session& session, const RunOptions& options, const InputSource& input,
                 Imported* imported, std::vector<std::string>* messages);

// The warning of a file that ends before its picture does.
constexpr char kEndsEarly[] = "the file ends before the picture does; the rest is filler";

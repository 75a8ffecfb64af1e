// What import, batch and info share: the loaded filter, a prepared working block,
// the trace, the display, and one import from the input to the metafile.
#pragma once

#include <string>
#include <vector>

#include "filter_module.h"
#include "host_options.h"
#include "input.h"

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

// One import: checks the picture's size against --max-pixels and runs the filter.
// False with a failure line in `messages` when there is no picture.
struct Imported {
  int code = 0;
  PictInfo pict{};
};
bool ImportInput(const Session& session, const RunOptions& options, const InputSource& input,
                 Imported* imported, std::vector<std::string>* messages);

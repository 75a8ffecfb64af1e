// What import, batch and info share: the filter opened through the host library
// with its working block prepared, the options of every import, and the trace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "pcxhost.h"

struct Session {
  pcx_filter* filter = nullptr;
  pcx_options* options = nullptr;
  const RunOptions* run = nullptr;
  bool progressShown = false;  // the filter's dialog is drawn on the terminal
};

// Sets up the trace, the options and the filter, and answers the preferences; false
// after printing why it failed.
bool OpenSession(const RunOptions& options, bool perImportTrace, Session* session);
void CloseSession(Session* session);
// Shows the filter's dialogs on the terminal during imports, or not.
void ShowProgress(Session& session, bool show);

// Opens an input ("-": standard input); false with a line in `messages`.
bool OpenInput(const std::string& name, pcx_input** input, std::vector<std::string>* messages);

// What an input holds: a PCX file, a DCX file, or a DCX file whose page table
// cannot be read (its message in `messages`).
enum class InputKind { Pcx, Dcx, DamagedDcx };
InputKind KindOf(const pcx_input* input, const std::string& name,
                 std::vector<std::string>* messages);

// One import of page `page` (0 for a PCX file) named `name` in the trace. The
// filter's result, none when it did not run; the picture, or none with a line in
// `messages`; a warning line (the file ends before the picture does) goes to
// `warnings`, or to `messages` when none is given.
struct Imported {
  std::optional<int> code;
  pcx_picture* picture = nullptr;
  int status = PCX_OK;  // how it went, as pcxhost.h says it
  std::string warning;  // what the import ran into, or ""
  std::string failure;  // why it failed, without the input's name, or ""
};
Imported ImportInput(const Session& session, pcx_input* input, size_t page, const std::string& name,
                     std::vector<std::string>* messages,
                     std::vector<std::string>* warnings = nullptr);

// One input imported to its outputs: a PCX file as it is, or pages of a DCX file,
// each imported on its own so that a bad page fails without the others.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "session.h"

struct OutputRequest {
  std::string path;  // "-": standard output
  OutputFormat format;
};

struct PagePlan {
  size_t page;  // from 1; 0 for a PCX file
  std::vector<OutputRequest> outputs;
};

struct InputResult {
  bool ok = true;
  // The filter's result: that of the first page it failed, else 0; none when the
  // filter gave none (the input could not be read, or no picture was asked of it).
  std::optional<int> code;
  std::vector<std::string> written;  // the outputs written
  bool outputFailed = false;         // a picture was imported but not all its outputs written
  bool cancelled = false;            // by the person at the terminal: the command ends
};

// Imports every entry of `plan` from the input named `name`. A line per failure goes
// to `messages`. A cancel, or a file that changed, ends the input: its line names
// the pages not started.
InputResult ImportPages(const Session& session, pcx_input* input, const std::string& name,
                        const std::vector<PagePlan>& plan, std::vector<std::string>* messages);

// One input imported to its outputs: a PCX file as it is, or pages of a DCX file,
// each imported on its own so that a bad page fails without the others.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dcx.h"
#include "input.h"
#include "outputs.h"
#include "session.h"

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
};

// Imports every entry of `plan`; `table` is the input's DCX table, none for a PCX
// file. A line per failure goes to `messages`.
InputResult ImportPages(const Session& session, const RunOptions& options, const InputSource& input,
                        const std::optional<DcxTable>& table, const std::vector<PagePlan>& plan,
                        std::vector<std::string>* messages);

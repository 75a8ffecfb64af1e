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
  pcx_format format;
  bool replace = false;  // a file there already may be replaced (batch: see batch_plan.h)
};

// How a caller puts outputs in place itself (batch) instead of the library's saves
// (import): bytes go to a descriptor it opens, and it names the finished file.
class OutputPlace {
 public:
  virtual ~OutputPlace() = default;
  // A descriptor for the bytes of `output`; -1 with a line in `messages`.
  virtual int Open(const OutputRequest& output, std::vector<std::string>* messages) = 0;
  // Gives the bytes written to `fd` the name `path` and closes `fd`; false with a line.
  virtual bool Commit(int fd, const OutputRequest& output, const std::string& path,
                      std::vector<std::string>* messages) = 0;
  virtual void Discard(int fd) = 0;
  // Removes a file of ours that `path` names, when it is a regular file.
  virtual void Remove(const std::string& path) = 0;
};

// "NAME.partial.EXT" from "NAME.EXT": where a page set that misses pages is put, so
// that it is never taken for the input's finished output.
std::string PartialPath(const std::string& path);

struct PagePlan {
  size_t page;  // from 1; 0 for a PCX file
  std::vector<OutputRequest> outputs;
};

struct InputResult {
  bool ok = true;
  std::vector<std::string> warnings;  // lines of pictures imported with a warning
  // The filter's result: that of the first page it failed, else 0; none when the
  // filter gave none (the input could not be read, or no picture was asked of it).
  std::optional<int> code;
  std::vector<std::string> written;  // the outputs written
  bool outputFailed = false;         // a picture was imported but not all its outputs written
  bool cancelled = false;            // by the person at the terminal: the command ends
};

// Imports every entry of `plan` from the input named `name`. A line per failure goes
// to `messages`. A cancel, or a file that changed, ends the input: its line names
// the pages not started. Outputs are saved by the library, or put in place by
// `place` when given; then a page set missing pages goes to its PartialPath.
InputResult ImportPages(const Session& session, pcx_input* input, const std::string& name,
                        const std::vector<PagePlan>& plan, std::vector<std::string>* messages,
                        OutputPlace* place = nullptr);

// What a batch does before it imports: the list of inputs, the shard of it that
// this run takes, the outputs of each input, and which are finished already.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "outputs.h"

struct Job {
  std::string input;
  std::vector<OutputRequest> outputs;  // of a DCX file: page 1's, then page 2's, ...
  size_t pages = 0;                    // of a DCX file; 0 for a PCX file
  std::string failure;                 // a failure found before importing
};

// Only the inputs whose index in the whole list, modulo `count`, is `index`.
struct Shard {
  size_t index = 0;
  size_t count = 1;
};
// "K/N" with 0 <= K < N.
std::optional<Shard> ParseShard(std::string_view text);

// The paths of a list file ("-": standard input), one a line, or separated by NUL
// bytes with `nul`; empty entries are skipped. False with `error` when it cannot
// be read.
bool ReadInputList(const std::string& path, bool nul, std::vector<std::string>* inputs,
                   std::string* error);

struct BatchPlan {
  std::vector<Job> jobs;     // to import, in list order
  std::vector<Job> skipped;  // every output there already
  bool needsMemory = false;  // some input can only be read from memory
};

// DIR/NAME.EXT for each format, NAME the input's file name without its extension,
// and DIR/NAME-N.EXT for page N of a DCX file. An input whose output is also the
// output of an input before it in the whole list fails, and so does a DCX file
// whose page output is the output of any other input, so that every shard of one
// list decides alike.
BatchPlan PlanBatch(const std::vector<std::string>& inputs, const std::string& outDir,
                    const std::vector<OutputFormat>& formats, Shard shard, bool skipExisting);

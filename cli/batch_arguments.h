// What batch's command line says, read apart from running the batch: its options, its
// inputs (the command line's, then each list file's in turn) and its shard.
#pragma once

#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "batch_plan.h"
#include "cli.h"

struct BatchArguments {
  RunOptions options;
  Naming naming;
  long jobs = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, bool>> lists;  // --files-from, --files0-from (true)
  bool skipExisting = false;
  bool overwrite = false;
  bool sync = true;  // each output synced before it is named, its folder after
  std::string reportPath;
  Shard shard;
};

// Reads the arguments after "batch" and the list files they name. The exit status
// when the batch ends there (its help printed, a usage error, a list that cannot be
// read), nothing when it goes on.
std::optional<int> ReadBatchArguments(std::span<char* const> argv, BatchArguments* args);

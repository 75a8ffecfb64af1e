// Running the pcxfilter program of this build as a user runs it, for the
// end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hosttest {

struct Outcome {
  int status = -1;
  std::string out;  // standard output, bytes as written
  std::string err;
};

// Runs pcxfilter with `args`, standard input from `input` (or /dev/null) and the
// environment's `env` entries added.
Outcome RunHost(const std::vector<std::string>& args, const std::filesystem::path& input = {},
                const std::vector<std::string>& env = {});

std::string ReadText(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace hosttest

// The command line: option tables, the options the commands share, and help texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host_options.h"

// One option of a command. `apply` gets the value (empty for a flag) and returns an
// error text, empty when the value is good.
struct OptionSpec {
  std::string_view longName;
  char shortName;
  bool takesValue;
  std::function<std::string(std::string_view value)> apply;
};

enum class ParseOutcome { Ok, Help, Usage };

// Reads a command's arguments: options anywhere (GNU style, "--name=value" or
// "--name value", "-x value" or "-xvalue"), "--" ends them, "-" is an argument.
// A usage error is printed, with a hint to --help.
ParseOutcome ParseOptions(std::string_view command, std::span<char* const> args,
                          const std::vector<OptionSpec>& optionTable,
                          std::vector<std::string>* positionals);
void PrintUsageError(std::string_view command, std::string_view message);
// The exit status of a parse that did not end Ok: `help` printed and 0, or 2.
int ParsedExitStatus(ParseOutcome outcome, const char* help);
// Checks options that need a terminal; false after printing a usage error.
bool CheckTerminalOptions(std::string_view command, const RunOptions& options);

// The options of RunOptions as entries of an option table; `withOutputs` adds those that only
// matter when pictures are written (--exact).
void AddRunOptions(std::vector<OptionSpec>* optionTable, RunOptions* run, bool withOutputs);
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max);
std::optional<OutputFormat> ParseFormat(std::string_view name);
// The format an output path's extension names, case-blind.
std::optional<OutputFormat> FormatOfPath(std::string_view path);
std::string_view FormatExtension(OutputFormat format);

extern const char kMainHelp[];
extern const char kImportHelp[];
extern const char kBatchHelp[];
extern const char kRenderHelp[];
extern const char kInfoHelp[];
extern const char kVersionHelp[];
void PrintHelp(const char* text);  // to standard output

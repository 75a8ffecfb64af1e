// The command line: option tables, the options the commands share, and help texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcxhost.h"

enum class ProgressMode { Auto, Always, Never };

inline bool IsPageSet(pcx_format format) {
  return pcx_format_holds_pages(format) != 0;
}

// The pages a DCX file holds at most.
constexpr size_t kMaxDcxPages = PCX_MAX_DCX_PAGES;

// The largest picture the host builds or writes unless --max-pixels says otherwise.
constexpr uint64_t kDefaultMaxPixels = PCX_DEFAULT_MAX_PIXELS;

struct FilterOptions {
  int reduce = 1;
  bool invert = false;
  bool prefs = false;
  int screenDepth = 24;
  bool hostIO = false;
  std::string filterPath;  // empty: the module installed with the program
};

// Options of import, batch and info.
struct RunOptions {
  FilterOptions filter;
  ProgressMode progress = ProgressMode::Auto;
  bool exact = false;
  std::string tracePath;
  bool quiet = false;
  uint64_t maxPixels = kDefaultMaxPixels;
  int pngLevel = 6;           // zlib's 0 to 9, also for the Flate images of PDF pages
  uint32_t unitsPerInch = 0;  // written into the outputs; 0: the picture's own
  uint64_t workBudget = 0;    // bytes the filter may decode for one input; 0: from maxPixels
  uint64_t memoryBudget = 0;  // bytes an import's worker may hold; 0: from maxPixels
  double timeoutSeconds = 0;  // of each import; 0: none
  bool strict = false;        // a file that ends before its picture does fails
};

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
// "--name value", "-x value" or "-xvalue", short flags bundled as "-qh"), "--" ends
// them, "-" is an argument.
// A usage error is printed, with a hint to --help.
ParseOutcome ParseOptions(std::string_view command, std::span<char* const> args,
                          const std::vector<OptionSpec>& optionTable,
                          std::vector<std::string>* positionals);
void PrintUsageError(std::string_view command, std::string_view message);
// The exit status of a parse that did not end Ok: the command's help printed and 0,
// or 2.
int ParsedExitStatus(ParseOutcome outcome, std::string_view command);
// Checks options that need a terminal; false after printing a usage error.
bool CheckTerminalOptions(std::string_view command, const RunOptions& options);
// "pcxfilter: TRACE: cannot write the trace: ERROR" when a write to the trace
// file failed (errno `error`, 0: none); empty otherwise.
std::string TraceFailure(const RunOptions& options, int error);

// The options of RunOptions as entries of an option table; `withOutputs` adds those that only
// matter when pictures are written (--exact).
void AddRunOptions(std::vector<OptionSpec>* optionTable, RunOptions* run, bool withOutputs);
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max);
// A positive, finite number of seconds ("2", "0.5", "1e-3").
std::optional<double> ParseSeconds(std::string_view text);
// The format a name given as an option's value names ("png", "TIFF"), case-blind.
std::optional<pcx_format> ParseFormat(std::string_view name);
// The format an output path's extension names, case-blind.
std::optional<pcx_format> FormatOfPath(std::string_view path);
// `text` put into the path before its file name's extension.
std::string BeforeExtension(const std::string& path, std::string_view text);
// "-N": what page N's output adds to the name of the whole file's.
std::string PageSuffix(size_t page);
// "NAME-N.EXT" from "NAME.EXT": the path of page N's output.
std::string PagePath(const std::string& path, size_t page);

extern const char kMainHelp[];
// The --help of a command ("import"), its options from the one table of options;
// empty for an unknown command.
const std::string& CommandHelp(std::string_view command);
// Whether the table lists the option `name` ("--reduce", "-j") for `command`: the
// parser takes no option that the help does not describe.
bool Documented(std::string_view command, std::string_view name);
enum class DocFormat { Man, Markdown };
// A group of the table ("filter": the options of every import; "import", "batch",
// "batch-outputs", "render", "info", "version", "help") as the man page or
// docs/usage.md lists it; empty for an unknown group.
std::string OptionList(std::string_view group, DocFormat format);
void PrintHelp(const char* text);  // to standard output

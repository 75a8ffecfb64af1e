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
enum class OutputFormat {
  Wmf = PCX_FORMAT_WMF,
  Png = PCX_FORMAT_PNG,
  Bmp = PCX_FORMAT_BMP,
  Ppm = PCX_FORMAT_PPM,
  Tiff = PCX_FORMAT_TIFF,
  Pdf = PCX_FORMAT_PDF
};

// Formats of one file with a page per picture: a DCX file's pages go into one.
inline bool IsPageSet(OutputFormat format) {
  return format == OutputFormat::Tiff || format == OutputFormat::Pdf;
}

// The pages a DCX file holds at most.
constexpr size_t kMaxDcxPages = 1023;

// The largest picture the host builds or writes unless --max-pixels says otherwise.
constexpr uint64_t kDefaultMaxPixels = 100'000'000;
// Pixels a render may touch, as a multiple of the raster's: the filter's own
// metafiles touch each pixel once or twice.
constexpr unsigned kDefaultMaxWork = 64;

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
// The exit status of a parse that did not end Ok: `help` printed and 0, or 2.
int ParsedExitStatus(ParseOutcome outcome, const char* help);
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
std::optional<OutputFormat> ParseFormat(std::string_view name);
// The format an output path's extension names, case-blind.
std::optional<OutputFormat> FormatOfPath(std::string_view path);
std::string_view FormatExtension(OutputFormat format);
// `text` put into the path before its file name's extension.
std::string BeforeExtension(const std::string& path, std::string_view text);
// "NAME-N.EXT" from "NAME.EXT": the path of page N's output.
std::string PagePath(const std::string& path, size_t page);
// "NAME: page N", the name that messages and the trace give a page.
std::string PageName(const std::string& file, size_t page);

extern const char kMainHelp[];
extern const char kImportHelp[];
extern const char kBatchHelp[];
extern const char kRenderHelp[];
extern const char kInfoHelp[];
extern const char kVersionHelp[];
void PrintHelp(const char* text);  // to standard output

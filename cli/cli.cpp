/*
 * Turns a command's arguments into settings: ParseOptions walks the arguments once, looks each
 * option up in the command's table and calls that entry's `apply`, which writes into the
 * RunOptions the caller owns. AddRunOptions has to fill the table before the parse, and
 * CheckTerminalOptions makes sense only after it, since it judges the options together. Usage
 * errors are printed where they are found, so callers receive just a ParseOutcome, which
 * ParsedExitStatus turns into an exit status. The remaining functions read formats from names and
 * build the paths of page outputs.
 */
#include "cli.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "results.h"

namespace {

// An option of the command's table that its help describes (help.cpp): one that it
// does not is unknown, so that every option the program takes is in --help, the man
// page and docs/usage.md.
const OptionSpec* FindLong(std::string_view command, const std::vector<OptionSpec>& optionTable,
                           std::string_view name) {
  if (!Documented(command, "--" + std::string(name))) return nullptr;
  for (const OptionSpec& option : optionTable)
    if (option.longName == name) return &option;
  // A name that the help lists for the command but this table lacks is also reported as unknown.
  return nullptr;
}

// Entries with a short name of 0 have no short form and are passed over. The pointer returned goes
// into `optionTable`, so it holds only while the table is left unchanged.
const OptionSpec* FindShort(std::string_view command, const std::vector<OptionSpec>& optionTable,
                            char name) {
  if (!Documented(command, std::string{'-', name})) return nullptr;
  for (const OptionSpec& option : optionTable)
    if (option.shortName != 0 && option.shortName == name) return &option;
  return nullptr;
}

// Applies one option; `inlineValue` is the part after '=' or after a short name.
bool ApplyOption(std::string_view command, const OptionSpec& option, std::string_view shown,
                 std::optional<std::string_view> inlineValue, std::span<char* const> args,
                 size_t* index) {
  std::string_view value;
  if (option.takesValue) {
    if (inlineValue) {
      // An inline value counts even when empty: "--trace=" hands `apply` an empty text to judge
      // and does not reach for the next argument.
      value = *inlineValue;
    } else if (*index + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--trace --quiet" names a trace file
      // "--quiet". Raising `*index` moves the caller's loop past it; otherwise the value would be
      // read again as an argument of its own.
      value = args[++*index];
    } else {
      PrintUsageError(command, std::string(shown) + " needs a value");
      return false;
    }
  } else if (inlineValue) {
    // Reached by a long flag such as "--quiet=1"; a bundle passes an inline value only for options
    // that take one.
    PrintUsageError(command, std::string(shown) + " takes no value");
    return false;
  }
  // For a flag `value` is still empty here. Otherwise it is a view of the argument's own
  // characters, so an entry that keeps the text has to copy it.
  std::string error = option.apply(value);
  if (error.empty()) return true;
  PrintUsageError(command, std::string(shown) + ": " + error);
  return false;
}

// A bundle of short options, "-qj4" as "-q -j 4": flags, then at most one option
// with a value, which takes the rest of the bundle or the next argument.
ParseOutcome ParseShortOptions(std::string_view command, std::string_view bundle,
                               std::span<char* const> args, size_t* index,
                               const std::vector<OptionSpec>& optionTable) {
  for (size_t k = 1; k < bundle.size(); ++k) {
    // Tested before the table, so "-qh" applies -q and then asks for help. In "-j4h" the 'h' is
    // never seen here, because it belongs to the value of -j.
    if (bundle[k] == 'h') return ParseOutcome::Help;
    const std::string shown = {'-', bundle[k]};
    const OptionSpec* option = FindShort(command, optionTable, bundle[k]);
    if (!option) {
      PrintUsageError(command, "unknown option '" + shown + "'");
      return ParseOutcome::Usage;
    }
    std::optional<std::string_view> value;
    // For "-qj4", k is 2 at the 'j' and the value is "4". For "-qj" nothing follows, `value` stays
    // unset and ApplyOption turns to the next argument. An equals sign is not dropped: "-j=4"
    // gives "=4".
    if (option->takesValue && k + 1 < bundle.size()) value = bundle.substr(k + 1);
    if (!ApplyOption(command, *option, shown, value, args, index)) return ParseOutcome::Usage;
    // The rest of the bundle was the value, or there was no rest; going on would read the value's
    // characters as options.
    if (option->takesValue) break;
  }
  return ParseOutcome::Ok;
}

std::string SetFlag(bool* flag) {
  *flag = true;
  // The empty text tells ApplyOption that the option was accepted.
  return {};
}

}  // namespace

void PrintUsageError(std::string_view command, std::string_view message) {
  PrintLine(ErrorLine(command, message));
  // A string_view need not end in a null character, so the length is passed as the precision.
  std::fprintf(stderr, "Try 'pcxfilter %.*s --help'.\n", static_cast<int>(command.size()),
               command.data());
}

// Options take effect as they are met: a later one overrides an earlier one, and those before an
// error or --help stay applied. Parsing stops at the first of either, so mistakes after --help go
// unreported.
ParseOutcome ParseOptions(std::string_view command, std::span<char* const> args,
                          const std::vector<OptionSpec>& optionTable,
                          std::vector<std::string>* positionals) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // The test for an empty argument has to come before `arg[0]`. An empty argument and "-" are
    // both kept as positionals.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      positionals->emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      return ParseOutcome::Help;
    } else if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      std::optional<std::string_view> value;
      // Only the first '=' divides, so "--trace=a=b" gives the name "trace" and the value "a=b".
      if (size_t eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const OptionSpec* option = FindLong(command, optionTable, name);
      if (!option) {
        PrintUsageError(command, "unknown option '--" + std::string(name) + "'");
        return ParseOutcome::Usage;
      }
      if (!ApplyOption(command, *option, "--" + std::string(name), value, args, &i))
        return ParseOutcome::Usage;
    } else if (ParseOutcome outcome = ParseShortOptions(command, arg, args, &i, optionTable);
               outcome != ParseOutcome::Ok) {
      return outcome;
    }
  }
  return ParseOutcome::Ok;
}

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type, and reports
  // overflow as an error. Comparing `end` refuses trailing text such as the "k" of "4k".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  if (value < min || value > max) return {};
  return value;
}

std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  // from_chars also reads "inf" and "nan", which are refused here. Zero is refused because a
  // timeout of 0 stands for none in RunOptions.
  if (!std::isfinite(value) || value <= 0) return {};
  return value;
}

// Each entry captures the pointer `run`, not a copy, so the RunOptions must outlive the table and
// stay at the same address.
void AddRunOptions(std::vector<OptionSpec>* optionTable, RunOptions* run, bool withOutputs) {
  optionTable->push_back({"reduce", 0, true, [run](std::string_view v) -> std::string {
                            auto n = ParseNumber(v, 1, 8);
                            // A power of two shares no bit with the number below it: 4 & 3 is 0,
                            // while 6 & 5 is 4 and is refused.
                            if (!n || (*n & (*n - 1)) != 0) return "takes 1, 2, 4 or 8";
                            run->filter.reduce = static_cast<int>(*n);
                            return {};
                          }});
  optionTable->push_back(
      {"invert", 0, false, [run](std::string_view) { return SetFlag(&run->filter.invert); }});
  optionTable->push_back(
      {"prefs", 0, false, [run](std::string_view) { return SetFlag(&run->filter.prefs); }});
  optionTable->push_back({"screen-depth", 0, true, [run](std::string_view v) -> std::string {
                            auto n = ParseNumber(v, 1, 32);
                            if (!n) return "takes a number of bits from 1 to 32";
                            run->filter.screenDepth = static_cast<int>(*n);
                            return {};
                          }});
  optionTable->push_back(
      {"host-io", 0, false, [run](std::string_view) { return SetFlag(&run->filter.hostIO); }});
  optionTable->push_back({"filter", 0, true, [run](std::string_view v) -> std::string {
                            // An empty path already means the installed module in FilterOptions,
                            // so giving one explicitly is an error.
                            if (v.empty()) return "needs a path";
                            run->filter.filterPath = v;
                            return {};
                          }});
  optionTable->push_back({"progress", 0, true, [run](std::string_view v) -> std::string {
                            if (v == "auto")
                              run->progress = ProgressMode::Auto;
                            else if (v == "always")
                              run->progress = ProgressMode::Always;
                            else if (v == "never")
                              run->progress = ProgressMode::Never;
                            else
                              return "takes auto, always or never";
                            return {};
                          }});
  // Without outputs these entries are absent from the table, so a command that writes no pictures
  // rejects them as unknown options.
  if (withOutputs) {
    optionTable->push_back(
        {"exact", 0, false, [run](std::string_view) { return SetFlag(&run->exact); }});
    optionTable->push_back({"png-level", 0, true, [run](std::string_view v) -> std::string {
                              auto n = ParseNumber(v, 0, 9);
                              if (!n) return "takes a level from 0 (fastest) to 9 (smallest)";
                              run->pngLevel = static_cast<int>(*n);
                              return {};
                            }});
    optionTable->push_back({"dpi", 0, true, [run](std::string_view v) -> std::string {
                              // The lower bound is 1 because 0 is the default that keeps the
                              // picture's own resolution.
                              auto n = ParseNumber(v, 1, 65535);
                              if (!n) return "takes a resolution from 1 to 65535";
                              run->unitsPerInch = static_cast<uint32_t>(*n);
                              return {};
                            }});
  }
  optionTable->push_back({"trace", 0, true, [run](std::string_view v) -> std::string {
                            if (v.empty()) return "needs a file name";
                            run->tracePath = v;
                            return {};
                          }});
  optionTable->push_back({"max-pixels", 0, true, [run](std::string_view v) -> std::string {
                            auto n = ParseNumber(v, 1, UINT64_MAX);
                            if (!n) return "takes a positive number";
                            run->maxPixels = *n;
                            return {};
                          }});
  optionTable->push_back({"max-work", 0, true, [run](std::string_view v) -> std::string {
                            // 0 cannot be given: in this field, as in the memory budget, it means
                            // that the limit is derived from maxPixels.
                            auto n = ParseNumber(v, 1, UINT64_MAX);
                            if (!n) return "takes a positive number of bytes";
                            run->workBudget = *n;
                            return {};
                          }});
  optionTable->push_back({"max-memory", 0, true, [run](std::string_view v) -> std::string {
                            auto n = ParseNumber(v, 1, UINT64_MAX);
                            if (!n) return "takes a positive number of bytes";
                            run->memoryBudget = *n;
                            return {};
                          }});
  optionTable->push_back({"timeout", 0, true, [run](std::string_view v) -> std::string {
                            std::optional<double> seconds = ParseSeconds(v);
                            if (!seconds) return "takes a positive number of seconds";
                            run->timeoutSeconds = *seconds;
                            return {};
                          }});
  optionTable->push_back(
      {"strict", 0, false, [run](std::string_view) { return SetFlag(&run->strict); }});
  optionTable->push_back(
      {"quiet", 'q', false, [run](std::string_view) { return SetFlag(&run->quiet); }});
}

std::optional<pcx_format> ParseFormat(std::string_view name) {
  // A dot or slash marks a path rather than a format name, so "a.png" is refused before the
  // library is asked.
  if (name.find_first_of("./") != std::string_view::npos) return {};
  const int format = pcx_format_from_name(std::string(name).c_str());
  // PCX_FORMAT_AUTO counts as no format, so callers never receive it as a result.
  if (format == PCX_FORMAT_AUTO) return {};
  return static_cast<pcx_format>(format);
}

std::optional<pcx_format> FormatOfPath(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: in "out.d/page" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return ParseFormat(path.substr(dot + 1));
}

std::string BeforeExtension(const std::string& path, std::string_view text) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // Without an extension the text goes at the end: "out.d/page" with "-2" becomes "out.d/page-2".
  // With several dots only the last counts, so "a.b.png" becomes "a.b-2.png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + std::string(text) + path.substr(dot);
}

// The number is not padded, so sorting by name puts page 10 before page 2.
std::string PageSuffix(size_t page) {
  return "-" + std::to_string(page);
}

std::string PagePath(const std::string& path, size_t page) {
  return BeforeExtension(path, PageSuffix(page));
}

void PrintHelp(const char* text) {
  std::fputs(text, stdout);
}

// Meant for outcomes other than Ok, which would also give 2. A usage error has already been
// printed by the parser, so nothing is added here.
int ParsedExitStatus(ParseOutcome outcome, std::string_view command) {
  if (outcome != ParseOutcome::Help) return 2;
  PrintHelp(CommandHelp(command).c_str());
  return 0;
}

std::string TraceFailure(const RunOptions& options, int error) {
  if (error == 0) return {};
  return ErrorLine(options.tracePath,
                   std::string("cannot write the trace: ") + std::strerror(error));
}

// Runs after the parse so that the conflict is found in whichever order the two options came. It
// is tested first, and thus reported even when standard error is no terminal.
bool CheckTerminalOptions(std::string_view command, const RunOptions& options) {
  if (options.filter.prefs && options.filter.invert) {
    PrintUsageError(command, "--prefs and --invert cannot be used together");
    return false;
  }
  if (options.filter.prefs && !isatty(STDERR_FILENO)) {
    PrintUsageError(command, "--prefs needs a terminal on standard error");
    return false;
  }
  return true;
}

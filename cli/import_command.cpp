// pcxfilter import [options] INPUT OUTPUT...
#include <unistd.h>

#include <set>

#include "cli.h"
#include "commands.h"
#include "pages.h"
#include "results.h"
#include "same_file.h"
#include "session.h"
#include "trace.h"

namespace {

// Carries out one import from the command line: parses the arguments into one struct, turns the
// outputs into a plan with an entry per page, and hands that plan to ImportPages. Usage errors are
// checked first, then the input and its pages, then whether an output or the trace would fall on
// the input, and only then is the session opened. Messages about the input and its pages gather in
// one list, printed at the end or as soon as the input proves unusable.
struct ImportArguments {
  RunOptions options;
  // Unset without --format. It counts only for an output of "-"; a named file goes by its
  // extension.
  std::optional<pcx_format> stdoutFormat;
  // Unset means every page. When set it is at least 1, as the option's handler refuses 0.
  std::optional<size_t> page;
  // The first is INPUT and the rest are OUTPUTs; ImportCommand makes sure there are two before
  // reading them.
  std::vector<std::string> positionals;
};

// Each output's format, from its extension or, for "-", from --format.
bool ResolveOutputs(const ImportArguments& args, std::vector<OutputRequest>* outputs) {
  // Names are compared as typed. "-" is entered like a path, so standard output cannot be asked
  // for twice.
  std::set<std::string> seen;
  for (size_t i = 1; i < args.positionals.size(); ++i) {
    const std::string& path = args.positionals[i];
    std::optional<pcx_format> format = path == "-" ? args.stdoutFormat : FormatOfPath(path);
    if (!format) {
      PrintUsageError("import", path == "-"
                                    ? "output '-' needs --format wmf, png, bmp, ppm, tiff or pdf"
                                    : "cannot tell the format of '" + path +
                                          "': use .wmf, .png, .bmp, .ppm, .tif, .tiff or .pdf");
      return false;
    }
    if (!seen.insert(path).second) {
      PrintUsageError("import", "'" + path + "' is named twice");
      return false;
    }
    if (path == "-" && isatty(STDOUT_FILENO)) {
      PrintUsageError("import", "standard output is a terminal; redirect it to a file");
      return false;
    }
    outputs->push_back({path, *format});
  }
  return true;
}

// The pages to import and the outputs of each: every page of a DCX file to
// numbered outputs (NAME-1.EXT, ...) and to one TIFF or PDF file with a page per
// page, or the one that --page names to OUTPUT itself.
bool PlanPages(const ImportArguments& args, const std::string& name, pcx_input* input,
               const std::vector<OutputRequest>& outputs, std::vector<PagePlan>* plan,
               std::vector<std::string>* messages) {
  InputKind kind = KindOf(input, name, messages);
  if (kind == InputKind::DamagedDcx) return false;
  if (kind == InputKind::Pcx) {
    // A PCX file accepts --page 1 as its only picture. Another value can only come from a page
    // that was set, so *args.page may be read below.
    if (args.page.value_or(1) != 1) {
      messages->push_back(ErrorLine(
          name, "is a PCX file, a single page: it has no page " + std::to_string(*args.page)));
      return false;
    }
    // Page 0 goes with a file that has no numbered pages; those of a DCX file count from 1.
    plan->push_back({0, outputs});
    return true;
  }
  if (args.page) {
    // A page the file does not hold is the file's failure, not the page's.
    uint64_t offset, size;
    // Both tests are needed: a page within the count that has an error of its own still goes into
    // the plan. In a file of 5 pages, --page 7 ends here.
    if (pcx_input_page_range(input, *args.page, &offset, &size) == PCX_ERR_PAGE &&
        *args.page > pcx_input_page_count(input)) {
      messages->push_back(LibraryLine(name));
      return false;
    }
    plan->push_back({*args.page, outputs});
    return true;
  }
  const size_t pages = pcx_input_page_count(input);
  for (const OutputRequest& output : outputs) {
    // A DCX file of one page may go to standard output in any format, and a page set takes all the
    // pages of a longer one.
    if (output.path == "-" && pages > 1 && !IsPageSet(output.format)) {
      messages->push_back(ErrorLine(name, "holds " + std::to_string(pages) +
                                              " pages and standard output takes one: "
                                              "choose it with --page"));
      return false;
    }
  }
  for (size_t page = 1; page <= pages; ++page) {
    // Each page renames its own copy, so the next starts from the names as given. Two pages to
    // fax.png and fax.pdf plan fax-1.png with fax.pdf, then fax-2.png with fax.pdf.
    PagePlan entry{page, outputs};
    for (OutputRequest& output : entry.outputs)
      if (output.path != "-" && !IsPageSet(output.format))
        output.path = PagePath(output.path, page);
    plan->push_back(std::move(entry));
  }
  return true;
}

// Takes the paths from the plan, after numbering, so the check sees fax-2.png and not fax.png. A
// TIFF or PDF file appears once for each page.
std::vector<Written> Writes(const ImportArguments& args, const std::vector<PagePlan>& plan) {
  std::vector<Written> written;
  for (const PagePlan& entry : plan)
    for (const OutputRequest& output : entry.outputs) written.push_back({output.path, "output"});
  if (!args.options.tracePath.empty()) written.push_back({args.options.tracePath, "trace"});
  return written;
}

}  // namespace

int ImportCommand(std::span<char* const> argv) {
  ImportArguments args;
  std::vector<OptionSpec> optionTable;
  AddRunOptions(&optionTable, &args.options, true);
  // The handlers return an error text, empty for success, and write through a reference to args,
  // which therefore has to outlive ParseOptions.
  optionTable.push_back({"format", 0, true, [&args](std::string_view v) -> std::string {
                           args.stdoutFormat = ParseFormat(v);
                           return args.stdoutFormat ? "" : "takes wmf, png, bmp, ppm, tiff or pdf";
                         }});
  optionTable.push_back({"page", 0, true, [&args](std::string_view v) -> std::string {
                           auto n = ParseNumber(v, 1, kMaxDcxPages);
                           if (!n)
                             return "takes a page number from 1 to " + std::to_string(kMaxDcxPages);
                           args.page = *n;
                           return {};
                         }});
  if (ParseOutcome outcome = ParseOptions("import", argv, optionTable, &args.positionals);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, "import");
  if (args.positionals.size() < 2) {
    PrintUsageError("import", "needs an INPUT and at least one OUTPUT");
    return kExitUsage;
  }
  std::vector<OutputRequest> outputs;
  if (!ResolveOutputs(args, &outputs) || !CheckTerminalOptions("import", args.options))
    return kExitUsage;
  pcx_remove_temporaries_on_signals();
  const std::string& name = args.positionals[0];
  // The input and its pages before the filter: no preferences dialog is asked for
  // an input that is not there.
  std::vector<std::string> messages;
  // Owned by this function: each return from here on frees it first.
  pcx_input* input = nullptr;
  std::vector<PagePlan> plan;
  if (!OpenInput(name, &input, &messages) ||
      !PlanPages(args, name, input, outputs, &plan, &messages)) {
    pcx_input_free(input);
    for (const std::string& line : messages) PrintLine(line);
    return kExitFailed;
  }
  // Every output (a DCX file's pages' too) and the trace, before anything is written.
  InputFiles inputFiles;
  inputFiles.Add(name);
  if (!RefuseWritingInputs("import", inputFiles, Writes(args, plan))) {
    pcx_input_free(input);
    return kExitUsage;
  }
  Session session;
  if (!OpenSession(args.options, false, &session)) {
    pcx_input_free(input);
    return kExitFailed;
  }
  InputResult result = ImportPages(session, input, name, plan, &messages);
  bool ok = result.ok;
  // Warnings go in front, so they are printed before the errors gathered in messages.
  messages.insert(messages.begin(), result.warnings.begin(), result.warnings.end());
  pcx_input_free(input);
  ShowProgress(session, false);
  CloseSession(&session);
  // Asked for once the session is closed. A trace failure makes the exit status 1 even when the
  // import went well; the outputs are not taken back here.
  if (std::string failure = TraceFailure(args.options, TraceError()); !failure.empty()) {
    messages.push_back(failure);
    ok = false;
  }
  for (const std::string& line : messages) PrintLine(line);
  return ok ? kExitOk : kExitFailed;
}

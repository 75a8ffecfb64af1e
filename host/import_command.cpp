// pcxfilter import [options] INPUT OUTPUT...
#include <unistd.h>

#include <set>

#include "commands.h"
#include "input.h"
#include "output_file.h"
#include "outputs.h"
#include "results.h"
#include "session.h"

namespace {

struct ImportArguments {
  RunOptions options;
  std::optional<OutputFormat> stdoutFormat;
  std::vector<std::string> positionals;
};

// Each output's format, from its extension or, for "-", from --format.
bool ResolveOutputs(const ImportArguments& args, std::vector<OutputRequest>* outputs) {
  std::set<std::string> seen;
  // Starts at 1 because the first positional is the input.
  for (size_t i = 1; i < args.positionals.size(); ++i) {
    const std::string& path = args.positionals[i];
    // --format applies to "-" alone; a named file follows its own extension whatever the option
    // says.
    std::optional<OutputFormat> format = path == "-" ? args.stdoutFormat : FormatOfPath(path);
    if (!format) {
      PrintUsageError("import", path == "-" ? "output '-' needs --format wmf, png, bmp or ppm"
                                            : "cannot tell the format of '" + path +
                                                  "': use .wmf, .png, .bmp or .ppm");
      return false;
    }
    // Two outputs with the same name would overwrite each other. This also catches "-" given
    // twice, which would mix two pictures in one stream.
    if (!seen.insert(path).second) {
      PrintUsageError("import", "'" + path + "' is named twice");
      return false;
    }
    // Picture bytes are binary and would garble a terminal.
    if (path == "-" && isatty(STDOUT_FILENO)) {
      PrintUsageError("import", "standard output is a terminal; redirect it to a file");
      return false;
    }
    outputs->push_back({path, *format});
  }
  return true;
}

}  // namespace

int ImportCommand(std::span<char* const> argv) {
  ImportArguments args;
  std::vector<OptionSpec> specs;
  AddRunOptions(&specs, &args.options, true);
  specs.push_back({"format", 0, true, [&args](std::string_view v) -> std::string {
                     args.stdoutFormat = ParseFormat(v);
                     // A name that ParseFormat does not know leaves stdoutFormat empty, and the
                     // text returned here becomes the option's error.
                     return args.stdoutFormat ? "" : "takes wmf, png, bmp or ppm";
                   }});
  if (ParseOutcome outcome = ParseOptions("import", argv, specs, &args.positionals);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, kImportHelp);
  if (args.positionals.size() < 2) {
    PrintUsageError("import", "needs an INPUT and at least one OUTPUT");
    return kExitUsage;
  }
  std::vector<OutputRequest> outputs;
  // Everything wrong with the command line is found here, before the session opens and before an
  // output is touched.
  if (!ResolveOutputs(args, &outputs) || !CheckTerminalOptions("import", args.options))
    return kExitUsage;
  InstallOutputCleanup();
  const std::string& input = args.positionals[0];
  Session session;
  // Host I/O is used when the options ask for it or when the input itself needs it, so the input's
  // name must be known before the session opens.
  if (!OpenSession(args.options, args.options.filter.hostIO || NeedsMemory(input), false, &session))
    return kExitFailed;
  std::vector<std::string> messages;
  Imported imported;
  InputSource source;
  // The import is skipped when the input cannot be opened; `messages` then already holds the
  // reason.
  bool ok = OpenInput(session, input, &source, &messages) &&
            ImportInput(session, args.options, source, &imported, &messages);
  ShowProgress(args.options, false);
  // WriteOutputs takes over the metafile and releases it, so `imported` must not be used for it
  // afterwards.
  if (ok)
    ok = WriteOutputs(imported.pict.hMetaFile, imported.pict, outputs, args.options, &messages);
  CloseSession(&session);
  // Messages are gathered along the way and printed only after the session is closed, whether or
  // not the import succeeded, as they may hold more than failures.
  for (const std::string& line : messages) PrintLine(line);
  return ok ? kExitOk : kExitFailed;
}

// pcxfilter render [options] INPUT.wmf OUTPUT
#include <unistd.h>

#include <climits>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "pages.h"
#include "results.h"
#include "session.h"

namespace {

struct RenderArguments {
  std::optional<OutputFormat> format;
  uint64_t maxPixels = kDefaultMaxPixels;
  unsigned maxWork = kDefaultMaxWork;
  bool quiet = false;
  std::vector<std::string> positionals;
};

// The whole input, through the library's inputs so its messages are the import's.
bool ReadWhole(const std::string& name, std::vector<unsigned char>* bytes) {
  pcx_input* input = nullptr;
  std::vector<std::string> messages;
  if (!OpenInput(name, &input, &messages)) {
    PrintLine(messages.front());
    return false;
  }
  uint64_t offset = 0, size = 0;
  size_t got = 0;
  bool ok = pcx_input_page_range(input, 0, &offset, &size) == PCX_OK && size <= SIZE_MAX;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = pcx_input_read(input, 0, 0, bytes->data(), bytes->size(), &got) == PCX_OK;
    bytes->resize(got);
  }
  if (!ok) PrintLine(LibraryLine());
  pcx_input_free(input);
  return ok;
}

int Render(const RenderArguments& args, const std::string& inputName, const OutputRequest& out) {
  std::vector<unsigned char> bytes;
  if (!ReadWhole(inputName, &bytes)) return kExitFailed;
  pcx_options* options = nullptr;
  pcx_picture* picture = nullptr;
  int status = pcx_options_new(&options);
  if (status == PCX_OK) status = pcx_options_set_max_pixels(options, args.maxPixels);
  if (status == PCX_OK) status = pcx_options_set_png_level(options, 1);
  if (status == PCX_OK) status = pcx_options_set_render_budget(options, args.maxWork);
  if (status == PCX_OK)
    status = pcx_picture_from_metafile(bytes.data(), bytes.size(), options, &picture);
  if (status != PCX_OK) {
    PrintLine(ErrorLine(inputName, pcx_last_message()));
    pcx_options_free(options);
    return kExitFailed;
  }
  const int format = static_cast<int>(out.format);
  status = out.path == "-" ? pcx_picture_write_fd(picture, STDOUT_FILENO, format, options)
                           : pcx_picture_save(picture, out.path.c_str(), format, options);
  // What the playing refused is the input's; what the writing failed, the output's.
  const std::string shown = out.path == "-" ? "standard output" : out.path;
  if (status == PCX_ERR_WRITE)
    PrintLine(LibraryLine());
  else if (status != PCX_OK)
    PrintLine(ErrorLine(inputName, WithoutSubject(pcx_last_message(), shown)));
  pcx_picture_free(picture);
  pcx_options_free(options);
  return status == PCX_OK ? kExitOk : kExitFailed;
}

}  // namespace

int RenderCommand(std::span<char* const> argv) {
  RenderArguments args;
  std::vector<OptionSpec> optionTable = {
      {"format", 0, true,
       [&args](std::string_view v) -> std::string {
         args.format = ParseFormat(v);
         if (args.format == OutputFormat::Wmf) args.format.reset();
         return args.format ? "" : "takes png, bmp or ppm";
       }},
      {"max-pixels", 0, true,
       [&args](std::string_view v) -> std::string {
         auto n = ParseNumber(v, 1, UINT64_MAX);
         if (!n) return "takes a positive number";
         args.maxPixels = *n;
         return {};
       }},
      {"max-work", 0, true,
       [&args](std::string_view v) -> std::string {
         auto n = ParseNumber(v, 1, UINT_MAX);
         if (!n) return "takes a positive number";
         args.maxWork = static_cast<unsigned>(*n);
         return {};
       }},
      {"quiet", 'q', false, [&args](std::string_view) -> std::string {
         args.quiet = true;
         return {};
       }}};
  if (ParseOutcome outcome = ParseOptions("render", argv, optionTable, &args.positionals);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, kRenderHelp);
  if (args.positionals.size() != 2) {
    PrintUsageError("render", "needs an INPUT and an OUTPUT");
    return kExitUsage;
  }
  const std::string& output = args.positionals[1];
  std::optional<OutputFormat> format = output == "-" ? args.format : FormatOfPath(output);
  if (!format || format == OutputFormat::Wmf) {
    PrintUsageError("render", output == "-" ? "output '-' needs --format png, bmp or ppm"
                                            : "cannot tell the format of '" + output +
                                                  "': use .png, .bmp or .ppm");
    return kExitUsage;
  }
  if (output == "-" && isatty(STDOUT_FILENO)) {
    PrintUsageError("render", "standard output is a terminal; redirect it to a file");
    return kExitUsage;
  }
  pcx_remove_temporaries_on_signals();
  return Render(args, args.positionals[0], OutputRequest{output, *format});
}

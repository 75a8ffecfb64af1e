// pcxfilter render [options] INPUT.wmf OUTPUT
#include <unistd.h>

#include <climits>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "pages.h"
#include "results.h"
#include "same_file.h"
#include "session.h"

namespace {

// The option callbacks in RenderCommand fill this in, and Render reads it. A 0 in dpi, width or
// height can safely mean "not given", because the parsers accept nothing below 1. Width and height
// are only ever set together.
struct RenderArguments {
  std::optional<pcx_format> format;
  uint64_t maxPixels = kDefaultMaxPixels;
  unsigned maxWork = PCX_DEFAULT_RENDER_BUDGET;
  bool quiet = false;
  int pngLevel = 6;
  uint32_t dpi = 0;                // 0: one pixel a unit
  uint32_t width = 0, height = 0;  // 0: from the bounds
  std::vector<std::string> positionals;
};

// Makes the picture from the input, then draws and writes it. Each return frees whatever exists by
// then, so a new early return has to free the picture and the options too.
int Render(const RenderArguments& args, const std::string& inputName, const OutputRequest& out) {
  pcx_input* input = nullptr;
  std::vector<std::string> messages;
  if (!OpenInput(inputName, &input, &messages)) {
    PrintLine(messages.front());
    return kExitFailed;
  }
  pcx_options* options = nullptr;
  pcx_picture* picture = nullptr;
  int status = pcx_options_new(&options);
  // Each step runs only while the status is still PCX_OK, so the first refusal skips the remaining
  // steps and its status reaches the check after the chain.
  if (status == PCX_OK) status = pcx_options_set_max_pixels(options, args.maxPixels);
  if (status == PCX_OK) status = pcx_options_set_png_level(options, args.pngLevel);
  if (status == PCX_OK) status = pcx_options_set_render_budget(options, args.maxWork);
  if (status == PCX_OK) status = pcx_options_set_render_dpi(options, args.dpi);
  if (status == PCX_OK) status = pcx_options_set_render_size(options, args.width, args.height);
  if (status == PCX_OK) status = pcx_picture_from_metafile_input(input, options, &picture);
  // Freed on success and failure alike: the picture has been made or refused by now, and nothing
  // below reads the input.
  pcx_input_free(input);
  if (status != PCX_OK) {
    PrintLine(ErrorLine(inputName, pcx_last_message()));
    pcx_options_free(options);
    return kExitFailed;
  }
  // A resolution can only be turned into pixels through the picture's own units per inch. With
  // --dpi 300 and a picture that reports 0 units, the command stops here, before any output is
  // begun.
  if (args.dpi && !args.width && pcx_picture_units_per_inch(picture) == 0) {
    PrintLine(ErrorLine(inputName,
                        "has no units per inch to draw it at --dpi from (no placeable header): "
                        "use --size"));
    pcx_picture_free(picture);
    pcx_options_free(options);
    return kExitFailed;
  }
  const int format = out.format;
  // This call can fail in the drawing as well as in the writing, so its status is sorted below to
  // decide whether the message names the input or the output.
  status = out.path == "-" ? pcx_picture_write_fd(picture, STDOUT_FILENO, format, options)
                           : pcx_picture_save(picture, out.path.c_str(), format, options);
  // What the playing refused is the input's; what the writing failed, the output's,
  // after the warning about what the picture holds.
  if (status != PCX_OK && status != PCX_ERR_WRITE) {
    std::string cause = LibraryCause(status);
    // LibraryCause adds the option for PCX_ERR_BUDGET but not for PCX_ERR_RENDER, so the render
    // budget is recognised by its wording in the message. If that wording changes, the hint
    // disappears.
    if (status == PCX_ERR_RENDER && cause.find("the render budget") != std::string::npos)
      cause += " (--max-work)";
    PrintLine(ErrorLine(inputName, cause));
  } else {
    // Copied before the warning is fetched, so that no later library call can come between the
    // failure and its message.
    std::string failure = status == PCX_ERR_WRITE ? LibraryLine(OutputName(out.path)) : "";
    // --quiet drops the warning but not a failure, and a warning alone leaves the exit status at
    // kExitOk.
    if (*pcx_picture_warning(picture) && !args.quiet)
      PrintLine(ErrorLine(inputName, std::string("warning: ") + pcx_picture_warning(picture)));
    if (!failure.empty()) PrintLine(failure);
  }
  pcx_picture_free(picture);
  pcx_options_free(options);
  return status == PCX_OK ? kExitOk : kExitFailed;
}

}  // namespace

// Collects the options, then checks the number of names, the format, the size options, the
// terminal and the overwriting of the input, in that order. All of these end in kExitUsage before
// Render opens anything.
int RenderCommand(std::span<char* const> argv) {
  RenderArguments args;
  std::vector<OptionSpec> optionTable = {
      {"format", 0, true,
       [&args](std::string_view v) -> std::string {
         args.format = ParseFormat(v);
         // ParseFormat also knows WMF, which render cannot write. Clearing it gives the same
         // message as an unknown name.
         if (args.format == PCX_FORMAT_WMF) args.format.reset();
         return args.format ? "" : "takes png, bmp, ppm, tiff or pdf";
       }},
      {"png-level", 0, true,
       [&args](std::string_view v) -> std::string {
         auto n = ParseNumber(v, 0, 9);
         if (!n) return "takes a level from 0 (fastest) to 9 (smallest)";
         args.pngLevel = static_cast<int>(*n);
         return {};
       }},
      {"dpi", 0, true,
       [&args](std::string_view v) -> std::string {
         auto n = ParseNumber(v, 1, 65535);
         if (!n) return "takes a resolution from 1 to 65535";
         args.dpi = static_cast<uint32_t>(*n);
         return {};
       }},
      {"size", 0, true,
       [&args](std::string_view v) -> std::string {
         // Splits at the first x or X: 640x480 gives 640 and 480, while 640 alone has no x and
         // leaves both empty. Both halves are checked before either is stored.
         size_t x = v.find_first_of("xX");
         auto w =
             x == std::string_view::npos ? std::nullopt : ParseNumber(v.substr(0, x), 1, 32767);
         auto h =
             x == std::string_view::npos ? std::nullopt : ParseNumber(v.substr(x + 1), 1, 32767);
         if (!w || !h) return "takes WIDTHxHEIGHT in pixels, each from 1 to 32767";
         args.width = static_cast<uint32_t>(*w);
         args.height = static_cast<uint32_t>(*h);
         return {};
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
         // The upper bound is what makes the cast to unsigned below lossless.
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
    return ParsedExitStatus(outcome, "render");
  if (args.positionals.size() != 2) {
    PrintUsageError("render", "needs an INPUT and an OUTPUT");
    return kExitUsage;
  }
  const std::string& output = args.positionals[1];
  // For a file, the name alone decides the format; --format is read only when the output is "-".
  // The optional is dereferenced at the end, so the check that follows must stay ahead of that.
  std::optional<pcx_format> format = output == "-" ? args.format : FormatOfPath(output);
  if (!format || format == PCX_FORMAT_WMF) {
    PrintUsageError("render", output == "-" ? "output '-' needs --format png, bmp, ppm, tiff or pdf"
                                            : "cannot tell the format of '" + output +
                                                  "': use .png, .bmp, .ppm, .tif, .tiff or .pdf");
    return kExitUsage;
  }
  // Testing the width is enough to detect --size, which sets both sides.
  if (args.dpi && args.width) {
    PrintUsageError("render", "--dpi and --size both set the size: give one");
    return kExitUsage;
  }
  if (output == "-" && isatty(STDOUT_FILENO)) {
    PrintUsageError("render", "standard output is a terminal; redirect it to a file");
    return kExitUsage;
  }
  // Compares the files themselves, so an out.png that is a hard link to in.wmf is refused although
  // the names differ.
  InputFiles input;
  input.Add(args.positionals[0]);
  if (!RefuseWritingInputs("render", input, {{output, "output"}})) return kExitUsage;
  // Called before Render so that it is in force for the whole of the writing.
  pcx_remove_temporaries_on_signals();
  return Render(args, args.positionals[0], OutputRequest{output, *format});
}

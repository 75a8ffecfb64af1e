// pcxfilter render [options] INPUT.wmf OUTPUT
#include <unistd.h>
#include <winhost.h>

#include <climits>

#include <algorithm>

#include "cli.h"
#include "commands.h"
#include "input.h"
#include "metafile_records.h"
#include "output_file.h"
#include "outputs.h"
#include "placeable.h"
#include "raster.h"
#include "results.h"

namespace {

struct RenderArguments {
  std::optional<OutputFormat> format;
  uint64_t maxPixels = kDefaultMaxPixels;
  unsigned maxWork = kDefaultMaxWork;
  bool quiet = false;
  int pngLevel = 6;
  uint32_t dpi = 0;                // 0: one pixel a unit
  uint32_t width = 0, height = 0;  // 0: from the bounds

  std::vector<std::string> positionals;
};

// The metafile's bytes in a global block, as SetMetaFileBits takes them.
HMETAFILE LoadMetaFile(std::span<const BYTE> bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(bytes.size()));
  void* data = block ? GlobalLock(block) : nullptr;
  if (!data) {
    if (block) GlobalFree(block);
    return 0;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  // The size word as the records were cut, also where the file's counted more.
  StoreLong(static_cast<BYTE*>(data) + 6, static_cast<DWORD>(bytes.size() / 2));
  GlobalUnlock(block);
  HMETAFILE metafile = SetMetaFileBits(block);
  if (!metafile) GlobalFree(block);
  return metafile;
}

// Where the picture lies and whether it sets its own window; false with `error`.
bool FindBounds(std::span<const BYTE> file, std::span<const BYTE>* records, RECT* bounds,
                bool* mapped, WORD* unitsPerInch, std::string* error) {
  std::optional<PlaceableHeader> placeable = ParsePlaceableHeader(file);
  *records = placeable ? file.subspan(kPlaceableSize) : file;
  std::optional<MetaFileView> view = ViewMetaFile(*records);
  uint64_t size = view ? uint64_t{LoadLong(records->data() + 6)} * 2 : 0;
  // Some writers (Inkscape) count the placeable header in the metafile's size.
  if (placeable && size > records->size() && size - kPlaceableSize <= records->size())
    size -= kPlaceableSize;
  if (!view || size > records->size()) {
    *error = "not a Windows metafile";
    return false;
  }
  *records = records->first(static_cast<size_t>(size));
  if (placeable) {
    *bounds = placeable->bounds;
    *mapped = SetsMapping(*view);
    *unitsPerInch = placeable->unitsPerInch;
    return true;
  }
  std::optional<RECT> extent = PictureExtent(*view, mapped);
  if (!extent) {
    *error = "cannot tell the picture's size: no placeable header, window or bitmaps";
    return false;
  }
  *bounds = *extent;
  *unitsPerInch = 0;
  return true;
}

// The raster's size: --size, the bounds at --dpi, or one pixel a unit; and the
// resolution the output records. False with `error` when --dpi has no units per
// inch to scale from.
bool OutputSize(const RenderArguments& args, const RECT& bounds, uint32_t* unitsPerInch, int* width,
                int* height, std::string* error) {
  int64_t unitsWide = bounds.right - bounds.left, unitsHigh = bounds.bottom - bounds.top;
  *width = static_cast<int>(unitsWide);
  *height = static_cast<int>(unitsHigh);
  if (args.width) {
    *width = static_cast<int>(args.width);
    *height = static_cast<int>(args.height);
    if (*unitsPerInch && unitsWide > 0)
      *unitsPerInch = static_cast<uint32_t>(std::clamp<int64_t>(
          (*unitsPerInch * int64_t{args.width} + unitsWide / 2) / unitsWide, 1, 65535));
  } else if (args.dpi) {
    if (*unitsPerInch == 0) {
      *error = "has no units per inch to draw it at --dpi from (no placeable header): use --size";
      return false;
    }
    // Sizes in wide arithmetic: a 32767-unit picture at 65535 dpi from 1 unit per inch.
    int64_t w = (unitsWide * args.dpi + *unitsPerInch / 2) / *unitsPerInch;
    int64_t h = (unitsHigh * args.dpi + *unitsPerInch / 2) / *unitsPerInch;
    if (static_cast<uint64_t>(std::max<int64_t>(w, 1)) * std::max<int64_t>(h, 1) > args.maxPixels) {
      *error = TooManyPixels(w, h, args.maxPixels);
      return false;
    }
    *width = static_cast<int>(std::max<int64_t>(w, 1));
    *height = static_cast<int>(std::max<int64_t>(h, 1));
    *unitsPerInch = args.dpi;
  }
  return true;
}

int Render(const RenderArguments& args, const std::string& inputName, const OutputRequest& out) {
  InputSource input;
  std::string error;
  std::span<const BYTE> records;
  RECT bounds;
  bool mapped = false;
  WORD placeableUnits = 0;
  if (!input.Open(inputName, true, &error) ||
      !FindBounds(input.bytes(), &records, &bounds, &mapped, &placeableUnits, &error)) {
    PrintLine(ErrorLine(inputName, error));
    return kExitFailed;
  }
  uint32_t unitsPerInch = placeableUnits;
  int width = 0, height = 0;
  if (!OutputSize(args, bounds, &unitsPerInch, &width, &height, &error)) {
    PrintLine(ErrorLine(inputName, error));
    return kExitFailed;
  }
  HMETAFILE metafile = LoadMetaFile(records);
  if (!metafile) {
    PrintLine(ErrorLine(inputName, "not a Windows metafile"));
    return kExitFailed;
  }
  Raster raster;
  bool ok =
      RenderMetaFileAt(metafile, bounds, mapped, width, height, args.maxPixels, &raster, &error);
  DeleteMetaFile(metafile);
  if (!ok) {
    PrintLine(ErrorLine(inputName, error));
    return kExitFailed;
  }
  std::optional<MetaFileView> view = ViewMetaFile(records);
  std::string undrawn = view ? UndrawnRecords(*view) : "";
  if (!undrawn.empty() && !args.quiet)
    PrintLine(ErrorLine(inputName, "warning: not drawn: " + undrawn));
  raster.unitsPerInch = static_cast<WORD>(unitsPerInch);
  SampleFormat samples;
  if (out.format != OutputFormat::Bmp && out.format != OutputFormat::Ppm)
    samples = ChooseSampleFormat(ViewOf(raster));
  OutputFile file;
  ok = file.Open(out.path, &error) &&
       WriteRaster(file.sink(), raster, out.format, samples, args.pngLevel, &error) &&
       file.Commit(&error);
  ReleaseRaster(&raster);
  if (!ok) PrintLine(ErrorLine(out.path == "-" ? "standard output" : out.path, error));
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

int RenderCommand(std::span<char* const> argv) {
  RenderArguments args;
  std::vector<OptionSpec> optionTable = {
      {"format", 0, true,
       [&args](std::string_view v) -> std::string {
         args.format = ParseFormat(v);
         if (args.format == OutputFormat::Wmf) args.format.reset();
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
    PrintUsageError("render", output == "-" ? "output '-' needs --format png, bmp, ppm, tiff or pdf"
                                            : "cannot tell the format of '" + output +
                                                  "': use .png, .bmp, .ppm, .tif, .tiff or .pdf");
    return kExitUsage;
  }
  if (args.dpi && args.width) {
    PrintUsageError("render", "--dpi and --size both set the size: give one");
    return kExitUsage;
  }
  if (output == "-" && isatty(STDOUT_FILENO)) {
    PrintUsageError("render", "standard output is a terminal; redirect it to a file");
    return kExitUsage;
  }
  InstallOutputCleanup();
  Win16SetPlayBudget(args.maxWork);
  return Render(args, args.positionals[0], OutputRequest{output, *format});
}

// pcxfilter render [options] INPUT.wmf OUTPUT
#include <unistd.h>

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
  bool quiet = false;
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
  if (!view || static_cast<uint64_t>(LoadLong(records->data() + 6)) * 2 > records->size()) {
    *error = "not a Windows metafile";
    return false;
  }
  *records = records->first(static_cast<size_t>(LoadLong(records->data() + 6)) * 2);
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

int Render(const RenderArguments& args, const std::string& inputName, const OutputRequest& out) {
  InputSource input;
  std::string error;
  std::span<const BYTE> records;
  RECT bounds;
  bool mapped = false;
  WORD unitsPerInch = 0;
  if (!input.Open(inputName, true, &error) ||
      !FindBounds(input.bytes(), &records, &bounds, &mapped, &unitsPerInch, &error)) {
    PrintLine(ErrorLine(inputName, error));
    return kExitFailed;
  }
  HMETAFILE metafile = LoadMetaFile(records);
  if (!metafile) {
    PrintLine(ErrorLine(inputName, "not a Windows metafile"));
    return kExitFailed;
  }
  Raster raster;
  bool ok = RenderMetaFile(metafile, bounds, mapped, args.maxPixels, &raster, &error);
  DeleteMetaFile(metafile);
  if (!ok) {
    PrintLine(ErrorLine(inputName, error));
    return kExitFailed;
  }
  raster.unitsPerInch = unitsPerInch;
  OutputFile file;
  ok = file.Open(out.path, &error);
  if (ok && !WriteRaster(file.sink(), raster, out.format)) {
    error = "cannot encode the picture";
    ok = false;
  }
  if (ok) ok = file.Commit(&error);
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
         return args.format ? "" : "takes png, bmp or ppm";
       }},
      {"max-pixels", 0, true,
       [&args](std::string_view v) -> std::string {
         auto n = ParseNumber(v, 1, UINT64_MAX);
         if (!n) return "takes a positive number";
         args.maxPixels = *n;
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
  InstallOutputCleanup();
  return Render(args, args.positionals[0], OutputRequest{output, *format});
}

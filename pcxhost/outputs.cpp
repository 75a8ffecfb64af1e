#include "outputs.h"

#include <winhost.h>

#include "page_set.h"
#include "portable.h"
#include "raster.h"
#include "results.h"

namespace {

bool IsRaster(const OutputRequest& output) {
  return output.format != OutputFormat::Wmf;
}

std::string Shown(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

WORD UnitsPerInch(const PictInfo& pict, const RunOptions& options) {
  return options.unitsPerInch ? static_cast<WORD>(options.unitsPerInch) : pict.unitsPerInch;
}

bool WriteRasterOutputs(HMETAFILE metafile, const PictInfo& pict,
                        const std::vector<OutputRequest>& outputs, const RunOptions& options,
                        std::vector<std::string>* messages, std::vector<std::string>* done,
                        PageSets* sets) {
  Raster raster;
  std::string error;
  if (!RenderMetaFile(metafile, pict.bounds, false, options.maxPixels, &raster, &error)) {
    for (const OutputRequest& output : outputs)
      if (IsRaster(output)) messages->push_back(ErrorLine(Shown(output.path), error));
    return false;
  }
  raster.unitsPerInch = UnitsPerInch(pict, options);
  SampleFormat samples;
  for (const OutputRequest& output : outputs)
    if (output.format == OutputFormat::Png || IsPageSet(output.format)) {
      samples = ChooseSampleFormat(ViewOf(raster));
      break;
    }
  bool ok = true;
  for (const OutputRequest& output : outputs) {
    if (!IsRaster(output)) continue;
    if (sets && IsPageSet(output.format)) {
      if (!sets->For(output, options).AddPage(ViewOf(raster), samples, &error)) {
        messages->push_back(ErrorLine(Shown(output.path), error));
        ok = false;
      }
      continue;
    }
    OutputFile file;
    bool written =
        file.Open(output.path, &error) &&
        WriteRaster(file.sink(), raster, output.format, samples, options.pngLevel, &error) &&
        file.Commit(&error);
    if (!written) messages->push_back(ErrorLine(Shown(output.path), error));
    if (written && done) done->push_back(output.path);
    ok = ok && written;
  }
  ReleaseRaster(&raster);
  return ok;
}

bool WriteMetaFileOutputs(HMETAFILE metafile, const PictInfo& pict,
                          const std::vector<OutputRequest>& outputs, const RunOptions& options,
                          std::vector<std::string>* messages, std::vector<std::string>* done) {
  std::span<const BYTE> bytes(Win16GetMetaFileData(metafile), Win16GetMetaFileSize(metafile));
  bool ok = true;
  for (const OutputRequest& output : outputs) {
    if (IsRaster(output)) continue;
    OutputFile file;
    std::string error;
    bool written = file.Open(output.path, &error);
    if (written) {
      WritePlaceableMetaFile(file.sink(), bytes,
                             PlaceableHeader{pict.bounds, UnitsPerInch(pict, options)},
                             options.exact);
      written = file.Commit(&error);
    }
    if (!written) messages->push_back(ErrorLine(Shown(output.path), error));
    if (written && done) done->push_back(output.path);
    ok = ok && written;
  }
  return ok;
}

}  // namespace

PageSets::PageSets() = default;
PageSets::~PageSets() = default;

PageSet& PageSets::For(const OutputRequest& output, const RunOptions& options) {
  std::unique_ptr<PageSet>& set = sets_[output.path];
  if (!set) set = std::make_unique<PageSet>(output.format == OutputFormat::Pdf, options.pngLevel);
  return *set;
}

bool PageSets::Finish(std::vector<std::string>* messages, std::vector<std::string>* done) {
  bool ok = true;
  for (auto& [path, set] : sets_) {
    if (set->pages() == 0) {
      messages->push_back(ErrorLine(Shown(path), "not written: no page could be imported"));
      ok = false;
      continue;
    }
    OutputFile file;
    std::string error;
    bool written =
        file.Open(path, &error) && set->Finish(file.sink(), &error) && file.Commit(&error);
    if (!written) messages->push_back(ErrorLine(Shown(path), error));
    if (written && done) done->push_back(path);
    ok = ok && written;
  }
  sets_.clear();
  return ok;
}

bool WriteOutputs(HMETAFILE metafile, const PictInfo& pict,
                  const std::vector<OutputRequest>& outputs, const RunOptions& options,
                  std::vector<std::string>* messages, std::vector<std::string>* done,
                  PageSets* sets) {
  bool ok = true;
  bool anyRaster = false, anyMetaFile = false;
  for (const OutputRequest& output : outputs) (IsRaster(output) ? anyRaster : anyMetaFile) = true;
  if (anyRaster) ok = WriteRasterOutputs(metafile, pict, outputs, options, messages, done, sets);
  if (anyMetaFile)
    ok = WriteMetaFileOutputs(metafile, pict, outputs, options, messages, done) && ok;
  DeleteMetaFile(metafile);
  return ok;
}

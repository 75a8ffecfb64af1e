#include "outputs.h"

#include <testing.h>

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

bool WriteRasterOutputs(HMETAFILE metafile, const PictInfo& pict,
                        const std::vector<OutputRequest>& outputs, const RunOptions& options,
                        std::vector<std::string>* messages, std::vector<std::string>* done) {
  Raster raster;
  std::string error;
  if (!RenderMetaFile(metafile, pict.bounds, false, options.maxPixels, &raster, &error)) {
    for (const OutputRequest& output : outputs)
      if (IsRaster(output)) messages->push_back(ErrorLine(Shown(output.path), error));
    return false;
  }
  raster.unitsPerInch = pict.unitsPerInch;
  bool ok = true;
  for (const OutputRequest& output : outputs) {
    if (!IsRaster(output)) continue;
    OutputFile file;
    bool written = file.Open(output.path, &error);
    if (written && !WriteRaster(file.sink(), raster, output.format)) {
      error = "cannot encode the picture";
      written = false;
    }
    if (written) written = file.Commit(&error);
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
      WritePlaceableMetaFile(file.sink(), bytes, PlaceableHeader{pict.bounds, pict.unitsPerInch},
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

bool WriteOutputs(HMETAFILE metafile, const PictInfo& pict,
                  const std::vector<OutputRequest>& outputs, const RunOptions& options,
                  std::vector<std::string>* messages, std::vector<std::string>* done) {
  bool ok = true;
  bool anyRaster = false, anyMetaFile = false;
  for (const OutputRequest& output : outputs) (IsRaster(output) ? anyRaster : anyMetaFile) = true;
  if (anyRaster) ok = WriteRasterOutputs(metafile, pict, outputs, options, messages, done);
  if (anyMetaFile)
    ok = WriteMetaFileOutputs(metafile, pict, outputs, options, messages, done) && ok;
  DeleteMetaFile(metafile);
  return ok;
}

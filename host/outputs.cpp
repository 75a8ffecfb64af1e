/*
 * Writes one imported metafile to all the outputs asked for, as raster pictures, as placeable
 * metafiles or both. WriteOutputs takes ownership of the metafile and splits the work by kind.
 * Rasters must come first, because they play the metafile, while the other path turns its handle
 * into a block of bytes and so uses it up. Each path does its costly step once and shares the
 * result among its outputs. A failed output adds a message and makes the result false, but the
 * remaining ones are still tried.
 */
#include "outputs.h"

#include "metafile_records.h"
#include "portable.h"
#include "raster.h"
#include "results.h"

namespace {

// The metafile's bytes as its header counts them; its block may be larger.
std::span<const BYTE> MetaFileBytes(const BYTE* data, size_t blockSize) {
  if (blockSize < kMetaHeaderSize) return {data, blockSize};
  // The header counts the size in 16-bit words: a count of 100 means 200 bytes, so a block of 208
  // is cut to 200. A count smaller than the header or larger than the block is not believed, and
  // the whole block is used.
  size_t size = static_cast<size_t>(LoadLong(data + 6)) * 2;
  return {data, size >= kMetaHeaderSize && size <= blockSize ? size : blockSize};
}

bool IsRaster(const OutputRequest& output) {
  return output.format != OutputFormat::Wmf;
}

std::string Shown(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

bool WriteRasterOutputs(HMETAFILE metafile, const PictInfo& pict,
                        const std::vector<OutputRequest>& outputs, const RunOptions& options,
                        std::vector<std::string>* messages) {
  Raster raster;
  std::string error;
  if (!RenderMetaFile(metafile, pict.bounds, false, options.maxPixels, &raster, &error)) {
    // One failed rendering fails every raster output, so each of them gets its own message.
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
    // Commit comes only after the whole picture has been encoded; a file that failed earlier is
    // dropped uncommitted.
    if (written) written = file.Commit(&error);
    if (!written) messages->push_back(ErrorLine(Shown(output.path), error));
    ok = ok && written;
  }
  ReleaseRaster(&raster);
  return ok;
}

bool WriteMetaFileOutputs(HMETAFILE metafile, const PictInfo& pict,
                          const std::vector<OutputRequest>& outputs, const RunOptions& options,
                          std::vector<std::string>* messages) {
  // On success the metafile's handle is given up for the memory block, which is freed below. On
  // failure the handle is still ours to delete.
  HGLOBAL bits = GetMetaFileBits(metafile);
  if (!bits) DeleteMetaFile(metafile);
  const BYTE* data = bits ? static_cast<const BYTE*>(GlobalLock(bits)) : nullptr;
  bool ok = data != nullptr;
  std::span<const BYTE> bytes = MetaFileBytes(data, data ? GlobalSize(bits) : 0);
  for (const OutputRequest& output : outputs) {
    if (IsRaster(output)) continue;
    // Stands as the message when the bytes could not be had, since the lambda below is then not
    // run.
    std::string error = "not enough memory for the metafile's bytes";
    // The lambda's scope ends the OutputFile before the next output is opened.
    bool written = data && [&] {
      OutputFile file;
      if (!file.Open(output.path, &error)) return false;
      WritePlaceableMetaFile(file.sink(), bytes, PlaceableHeader{pict.bounds, pict.unitsPerInch},
                             options.exact);
      return file.Commit(&error);
    }();
    if (!written) messages->push_back(ErrorLine(Shown(output.path), error));
    ok = ok && written;
  }
  if (data) GlobalUnlock(bits);
  if (bits) GlobalFree(bits);
  return ok;
}

}  // namespace

bool WriteOutputs(HMETAFILE metafile, const PictInfo& pict,
                  const std::vector<OutputRequest>& outputs, const RunOptions& options,
                  std::vector<std::string>* messages) {
  bool ok = true;
  bool anyRaster = false, anyMetaFile = false;
  for (const OutputRequest& output : outputs) (IsRaster(output) ? anyRaster : anyMetaFile) = true;
  if (anyRaster) ok = WriteRasterOutputs(metafile, pict, outputs, options, messages);
  if (anyMetaFile) {
    // The call stands left of && so that metafiles are written even after a raster has failed.
    ok = WriteMetaFileOutputs(metafile, pict, outputs, options, messages) && ok;
  } else {
    // Without a metafile output nothing else has used up the handle.
    DeleteMetaFile(metafile);
  }
  return ok;
}

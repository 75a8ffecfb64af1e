/*
 * Turns one picture into one output format. WritePicture sends WMF out as records with a placeable
 * header; for other formats it has PlayPicture draw the pixels, asks Samples how to store them,
 * and encodes the raster. Drawings are kept in the picture in two slots, one for the default size
 * and limits and one for the latest other request, so several formats of the same size share one
 * drawing. Failures are recorded through Fail and returned as a status.
 */
#include "outputs.h"

#include <winhost.h>

#include <algorithm>

#include "api.h"
#include "portable.h"
#include "raster.h"

namespace {

struct PlaySize {
  int width;
  int height;
};

// One pixel a unit; or the units scaled to the resolution asked; or a fixed size.
// Sizes in wide arithmetic: a 32767-unit picture at 65535 dpi from 1 unit per inch.
PlaySize SizeToPlay(const pcx_picture& p, const pcx_options& o) {
  const int64_t wide = p.bounds.right - p.bounds.left;
  const int64_t high = p.bounds.bottom - p.bounds.top;
  // The width alone decides; the height is taken along with it, and a resolution asked as well is
  // ignored.
  if (o.renderWidth) return {static_cast<int>(o.renderWidth), static_cast<int>(o.renderHeight)};
  if (o.renderDpi && p.unitsPerInch && wide > 0 && high > 0) {
    auto scale = [&](int64_t units) {
      // Rounded to the nearest pixel: 1000 units at 300 dpi and 1440 units per inch give 300720 /
      // 1440, so 208. One unit at 96 dpi would give 0 and is raised to 1.
      int64_t pixels = (units * o.renderDpi + p.unitsPerInch / 2) / p.unitsPerInch;
      return static_cast<int>(std::max<int64_t>(pixels, 1));
    };
    return {scale(wide), scale(high)};
  }
  return {static_cast<int>(wide), static_cast<int>(high)};
}

// The resolution the outputs record: the one asked; at a render resolution that one;
// at a fixed size the picture's scaled to it; else the picture's own.
WORD UnitsPerInch(const pcx_picture& p, const pcx_options& o) {
  if (o.unitsPerInch) return static_cast<WORD>(o.unitsPerInch);
  const int64_t wide = p.bounds.right - p.bounds.left;
  // A picture 2000 units wide at 1440 per inch, drawn 1000 pixels wide, records 720. The clamp
  // keeps the result within a WORD and above zero.
  if (o.renderWidth && p.unitsPerInch && wide > 0)
    return static_cast<WORD>(
        std::clamp<int64_t>((p.unitsPerInch * int64_t{o.renderWidth} + wide / 2) / wide, 1, 65535));
  if (o.renderDpi && p.unitsPerInch) return static_cast<WORD>(o.renderDpi);
  return p.unitsPerInch;
}

}  // namespace

// Pixels the records may touch, as a multiple of the raster's.
unsigned PlayBudget(const pcx_options& o) {
  return o.renderBudget ? o.renderBudget : PCX_DEFAULT_RENDER_BUDGET;
}

int ResolveFormat(int format, const char* name, OutputFormat* resolved) {
  if (format == PCX_FORMAT_AUTO && name) format = pcx_format_from_name(name);
  // Without a name, PCX_FORMAT_AUTO stays unresolved and fails here; the caller's value is then
  // not written.
  if (format == PCX_FORMAT_AUTO || !pcx_format_extension(format))
    return Fail(PCX_ERR_FORMAT, "cannot tell the format: use .wmf, .png, .bmp, .ppm, .tif or .pdf");
  *resolved = static_cast<OutputFormat>(format);
  return PCX_OK;
}

int PlayPicture(pcx_picture& picture, const pcx_options& options, Rendering** played) {
  if (options.renderDpi && !options.renderWidth && !picture.unitsPerInch)
    return Fail(PCX_ERR_RENDER,
                "has no units per inch to draw it at a resolution from (no placeable header): "
                "a size in pixels is needed");
  const PlaySize size = SizeToPlay(picture, options);
  const pcx_options& defaults = OptionsOrDefaults(nullptr);
  const PlaySize ownSize = SizeToPlay(picture, defaults);
  // Compares results, not options: a resolution that happens to give the default size shares the
  // default slot.
  const bool own = size.width == ownSize.width && size.height == ownSize.height &&
                   options.maxPixels == defaults.maxPixels &&
                   PlayBudget(options) == PlayBudget(defaults);
  Rendering& r = own ? picture.own : picture.other;
  // A drawing that failed below also counts as played, so asking again returns its stored error
  // without drawing again.
  const bool same = r.played && r.width == size.width && r.height == size.height &&
                    r.maxPixels == options.maxPixels && r.budget == PlayBudget(options);
  if (!same && !picture.metafile) {
    ReleaseRendering(&r);
    r = Rendering{};
    // A failure returned here leaves played false, so the next call tries the worker again.
    if (int status = PlayInWorker(picture, size.width, size.height, options, &r)) return status;
  } else if (!same) {
    auto lock = LockPlatform();
    // The old raster is released before the slot is overwritten, and drawings handed out earlier
    // from this slot end with it.
    ReleaseRendering(&r);
    r = Rendering{};
    r.status =
        RenderMetaFile(picture.metafile, picture.bounds, picture.mapped, size.width, size.height,
                       options.maxPixels, PlayBudget(options), &r.raster, &r.error);
  }
  if (!same) {
    r.played = true;
    r.width = size.width;
    r.height = size.height;
    r.maxPixels = options.maxPixels;
    r.budget = PlayBudget(options);
  }
  if (r.status != PCX_OK) return Fail(r.status, r.error);
  // Set on every call, since the same pixels may be asked for with another recorded resolution.
  r.raster.unitsPerInch = UnitsPerInch(picture, options);
  *played = &r;
  return PCX_OK;
}

int WritePicture(pcx_picture& picture, OutputFormat format, const pcx_options& options,
                 ByteSink& sink) {
  if (format == PCX_FORMAT_WMF) {
    // The lock is held until the records are written, as they are fetched and sent in one
    // statement.
    auto lock = LockPlatformFor(picture);
    WriteMetaFile(sink, MetaFileRecords(picture),
                  PlaceableHeader{picture.bounds, UnitsPerInch(picture, options)}, options.exact);
    return PCX_OK;
  }
  Rendering* played = nullptr;
  if (int status = PlayPicture(picture, options, &played)) return status;
  std::string error;
  if (!WriteRaster(sink, played->raster, format, Samples(*played, format), options.pngLevel,
                   &error))
    return Fail(PCX_ERR_WRITE, error);
  return PCX_OK;
}

const SampleFormat& Samples(Rendering& played, OutputFormat format) {
  static const SampleFormat kTruecolour;
  if (format == PCX_FORMAT_BMP || format == PCX_FORMAT_PPM) return kTruecolour;
  // Kept with the drawing, so a second PNG, TIFF or PDF skips the scan of the pixels; BMP and PPM
  // never need it.
  if (!played.samples) played.samples = ChooseSampleFormat(ViewOf(played.raster));
  return *played.samples;
}

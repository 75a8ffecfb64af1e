/*
 * Turns pictures into the pages of a PDF. AddPage encodes the pixels as Group 4 or Flate data,
 * works out the page's size from the resolution, and passes both to a PdfDocument, created with
 * the first page. Finish writes that document to the sink and drops it. Exceptions from qpdf end
 * here, as false and an error text.
 */
#include "pdf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "pdf_document.h"
#include "png_writer.h"
#include "tiff_writer.h"

struct PdfWriter::Document {
  PdfDocument pdf;
};

namespace {

const char* ColourSpace(SampleKind kind) {
  switch (kind) {
    case SampleKind::Grey:
      return "/DeviceGray";
    case SampleKind::Truecolour:
      return "/DeviceRGB";
    case SampleKind::Palette:
      // The empty name makes PdfDocument build an indexed colour space from the palette.
      break;
  }
  return "";
}

// The image's data with its /Filter and /DecodeParms.
bool EncodeImage(const PixelView& view, const SampleFormat& format, const PdfOptions& options,
                 PdfImage* image, std::string* error) {
  if (format.bilevel()) {
    if (!EncodeGroup4(view, format, &image->data, error)) return false;
    image->filter = "/CCITTFaxDecode";
    image->parameters = "<< /K -1 /Columns " + std::to_string(view.width) + " /Rows " +
                        std::to_string(view.height) + " >>";
    return true;
  }
  // The rows from PngRows and the /DecodeParms below must agree: predictor 15 means each row
  // starts with its PNG filter byte, and colours, bits and columns give the row's length.
  PngRows rows(view, format);
  DeflateOptions deflate{options.level, rows.filtered(), options.threads};
  std::vector<uint8_t>& data = image->data;
  // Pieces arrive in order on this thread, so appending needs no lock.
  bool ok = DeflateRows(rows, deflate, [&data](std::span<const uint8_t> piece) {
    data.insert(data.end(), piece.begin(), piece.end());
  });
  if (!ok) {
    *error = "not enough memory to compress the picture";
    return false;
  }
  image->filter = "/FlateDecode";
  image->parameters = "<< /Predictor 15 /Colors " + std::to_string(format.channels()) +
                      " /BitsPerComponent " + std::to_string(format.bits) + " /Columns " +
                      std::to_string(view.width) + " >>";
  return true;
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

}  // namespace

// For example, 300 pixels at 150 to the inch are 144 points; at an unknown resolution a pixel is a
// point.
double PagePoints(uint32_t pixels, uint32_t unitsPerInch) {
  return pixels * 72.0 / (unitsPerInch ? unitsPerInch : 72);
}

PageGeometry PlacePicture(uint32_t width, uint32_t height, uint32_t unitsPerInch) {
  const double wide = PagePoints(width, unitsPerInch), high = PagePoints(height, unitsPerInch);
  PageGeometry g;
  // In steps of 1/10000, as written, and never below the size that fits.
  const double largest = std::max(wide, high);
  // A side of 20000 points gives 1.38888..., rounded up to 1.3889, and so 14399.88 units. Rounding
  // down to 1.3888 would give 14400.92, over the limit.
  if (largest > kMaxPageUnits) g.userUnit = std::ceil(largest / kMaxPageUnits * 10000) / 10000;
  g.imageWidth = wide / g.userUnit;
  g.imageHeight = high / g.userUnit;
  // Only the page is clamped: a picture 1 unit wide keeps that width on a page 3 wide.
  g.pageWidth = std::clamp(g.imageWidth, kMinPageUnits, kMaxPageUnits);
  g.pageHeight = std::clamp(g.imageHeight, kMinPageUnits, kMaxPageUnits);
  return g;
}

PdfWriter::PdfWriter(const PdfOptions& options) : options_(options) {}
PdfWriter::~PdfWriter() = default;

bool PdfWriter::AddPage(const PixelView& view, const SampleFormat& format, std::string* error) {
  if (view.width == 0 || view.height == 0) {
    *error = "the picture is empty";
    return false;
  }
  try {
    PdfImage image;
    // Encoding comes before the document is touched, so a failure here leaves the earlier pages as
    // they were.
    if (!EncodeImage(view, format, options_, &image, error)) return false;
    image.width = view.width;
    image.height = view.height;
    image.bitsPerComponent = format.bits;
    image.colourSpace = ColourSpace(format.kind);
    if (format.kind == SampleKind::Palette) image.palette = format.palette;
    if (!document_) document_ = std::make_unique<Document>();
    const PageGeometry g = PlacePicture(view.width, view.height, view.unitsPerInch);
    // PDF measures y upwards from the bottom of the page, so the difference in heights puts the
    // picture at the top: one 1 unit high on a page of 3 sits at y 2.
    document_->pdf.AddPage(image, {g.userUnit == 1 ? "" : Decimal(g.userUnit), Decimal(g.pageWidth),
                                   Decimal(g.pageHeight), Decimal(g.imageWidth),
                                   Decimal(g.imageHeight), Decimal(g.pageHeight - g.imageHeight)});
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the PDF page";
    return false;
  } catch (const std::exception& e) {
    *error = std::string("PDF: ") + e.what();
    return false;
  }
  ++pages_;
  return true;
}

bool PdfWriter::Finish(ByteSink& sink, std::string* error) {
  if (!document_ || pages_ == 0) {
    *error = "no page to write";
    return false;
  }
  try {
    document_->pdf.Write(
        [&sink](const unsigned char* data, size_t size) { sink.Write(data, size); });
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to write the PDF file";
    return false;
  } catch (const std::exception& e) {
    *error = std::string("PDF: ") + e.what();
    return false;
  }
  // Frees the pages' data, but pages_ keeps its count. Calling Finish again with no new page fails
  // for want of a document; after a failed write the document is still held.
  document_.reset();
  return true;
}

// PDF: a page per picture, each page the picture's size at its resolution, the
// picture embedded losslessly: bilevel pictures as CCITT Group 4 data, others as
// Flate with PNG predictors.
#pragma once

#include <memory>
#include <string>

#include "output_file.h"
#include "pixels.h"

struct PdfOptions {
  int level = 6;         // zlib's 0 to 9 for Flate images
  unsigned threads = 0;  // 0: one a core
};

// Pages are kept compressed in memory until Finish writes the file.
class PdfWriter {
 public:
  explicit PdfWriter(const PdfOptions& options = {});
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // False with `error` when the page cannot be encoded; the pages before it stay.
  bool AddPage(const PixelView& view, const SampleFormat& format, std::string* error);
  bool Finish(ByteSink& sink, std::string* error);
  int pages() const { return pages_; }

 private:
  struct Document;
  PdfOptions options_;
  std::unique_ptr<Document> document_;
  int pages_ = 0;
};

// The size of a page in points for `pixels` at `unitsPerInch` (72 when unknown).
double PagePoints(uint32_t pixels, uint32_t unitsPerInch);

// Where a picture goes on its page, in the page's units of `userUnit` points. A
// page is 3 to 14,400 units wide and high: a picture larger than 14,400 points
// takes larger units, and the page of a picture narrower or lower than 3 units is
// made 3 units, the picture at its own size at the page's top left.
struct PageGeometry {
  double userUnit = 1;
  double pageWidth = 0;
  double pageHeight = 0;
  double imageWidth = 0;
  double imageHeight = 0;
};
constexpr double kMinPageUnits = 3;
constexpr double kMaxPageUnits = 14400;
PageGeometry PlacePicture(uint32_t width, uint32_t height, uint32_t unitsPerInch);

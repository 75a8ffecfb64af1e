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

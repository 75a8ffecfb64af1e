// A TIFF or PDF file with a page per picture added.
#pragma once

#include <string>
#include <variant>

#include "pdf_writer.h"
#include "tiff_writer.h"

class PageSet {
 public:
  // `pdf` for a PDF file, else TIFF; `level` is zlib's for PDF's Flate images.
  PageSet(bool pdf, int level);

  bool AddPage(const PixelView& view, const SampleFormat& format, std::string* error);
  // Writes the file; false with `error` when no page was added or encoding failed.
  bool Finish(ByteSink& sink, std::string* error);
  int pages() const;

 private:
  std::variant<TiffWriter, PdfWriter> writer_;
};

// A TIFF or PDF file with a page per picture added.
#pragma once

#include <string>
#include <variant>

#include "page_writer.h"
#include "pdf_writer.h"
#include "tiff_writer.h"

class PageSet final : public PageWriter {
 public:
  // `pdf` for a PDF file, else TIFF; `level` is zlib's for PDF's Flate images.
  PageSet(bool pdf, int level);

  bool AddPage(const PixelView& view, const SampleFormat& format, std::string* error) override;
  bool Finish(ByteSink& sink, std::string* error) override;
  int pages() const override;

 private:
  std::variant<TiffWriter, PdfWriter> writer_;
};

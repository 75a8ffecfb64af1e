// A TIFF or PDF file being made: the writers' interface, apart from libtiff and
// qpdf, which only the page writers' plug-in links (page_plugin.h).
#pragma once

#include <string>

#include "output_file.h"
#include "pixels.h"

class PageWriter {
 public:
  virtual ~PageWriter() = default;
  virtual bool AddPage(const PixelView& view, const SampleFormat& format, std::string* error) = 0;
  // Writes the file; false with `error` when no page was added or encoding failed.
  virtual bool Finish(ByteSink& sink, std::string* error) = 0;
  virtual int pages() const = 0;
};

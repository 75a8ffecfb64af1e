/*
 * Builds one file of many pages by passing each call to the writer the variant holds, which is
 * chosen once, at construction.
 */
#include "page_set.h"

PageSet::PageSet(bool pdf, int level) {
  // Otherwise the variant keeps its first alternative, a default TiffWriter.
  if (pdf) writer_.emplace<PdfWriter>(PdfOptions{level, 0});
}

bool PageSet::AddPage(const PixelView& view, const SampleFormat& format, std::string* error) {
  return std::visit([&](auto& writer) { return writer.AddPage(view, format, error); }, writer_);
}

bool PageSet::Finish(ByteSink& sink, std::string* error) {
  return std::visit([&](auto& writer) { return writer.Finish(sink, error); }, writer_);
}

int PageSet::pages() const {
  return std::visit([](const auto& writer) { return writer.pages(); }, writer_);
}

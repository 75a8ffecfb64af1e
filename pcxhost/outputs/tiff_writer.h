// TIFF: a page per picture in one file, bilevel pages in CCITT Group 4, others
// with deflate, each with its resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"
#include "pixels.h"

// libtiff needs to seek in what it writes, so the file is made in memory and
// written to the sink by Finish. An empty writer (no page) cannot be finished.
class TiffWriter {
 public:
  TiffWriter();
  ~TiffWriter();
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;

  // False with `error` when the page cannot be encoded; the pages before it stay.
  bool AddPage(const PixelView& view, const SampleFormat& format, std::string* error);
  bool Finish(ByteSink& sink, std::string* error);
  int pages() const { return pages_; }

  struct File;

 private:
  std::unique_ptr<File> file_;
  int pages_ = 0;
};

// The CCITT Group 4 data of a bilevel picture as libtiff makes it (1 black, no
// byte alignment of rows, the first bit of a byte its leftmost pixel): one strip of
// a TIFF. False with `error` when it cannot be made.
bool EncodeGroup4(const PixelView& view, const SampleFormat& format, std::vector<uint8_t>* data,
                  std::string* error);

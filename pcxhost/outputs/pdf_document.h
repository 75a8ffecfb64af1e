// The qpdf document behind PdfWriter, apart from it: Debian 12's qpdf headers (11.3)
// declare a std::vector of a type not yet complete, which clang refuses in C++20,
// where the vector's destructor is constexpr. This file's code is compiled as C++17,
// so its header holds nothing newer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One image XObject: its encoded data and the names and dictionaries that describe it.
struct PdfImage {
  std::vector<uint8_t> data;
  std::string filter;      // "/FlateDecode" or "/CCITTFaxDecode"
  std::string parameters;  // the /DecodeParms dictionary
  uint32_t width = 0;
  uint32_t height = 0;
  int bitsPerComponent = 8;
  std::string colourSpace;        // "/DeviceGray" or "/DeviceRGB"; empty: the palette's
  std::vector<uint32_t> palette;  // 0xRRGGBB, for an /Indexed colour space
};

// A page's size and where its image goes, as PDF numbers in the page's units.
struct PdfPlacement {
  std::string userUnit;  // empty: 1 point
  std::string pageWidth, pageHeight;
  std::string imageWidth, imageHeight, imageY;
};

// Calls throw what qpdf throws (std::exception and std::bad_alloc).
class PdfDocument {
 public:
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // A page holding the image where `placement` puts it.
  void AddPage(const PdfImage& image, const PdfPlacement& placement);
  // The file, in pieces, to `output`; images are written as they were made, never
  // decoded and compressed anew.
  void Write(const std::function<void(const unsigned char*, size_t)>& output);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

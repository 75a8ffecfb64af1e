#include "pdf_writer.h"

#include <cstring>
#include <exception>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <vector>

#include "png_writer.h"
#include "tiff_writer.h"

struct PdfWriter::Document {
  QPDF pdf;
};

namespace {

using Handle = QPDFObjectHandle;

// QPDFWriter's output into the byte sink.
class SinkPipeline : public Pipeline {
 public:
  explicit SinkPipeline(ByteSink& sink) : Pipeline("byte sink", nullptr), sink_(sink) {}
  void write(unsigned char const* data, size_t size) override { sink_.Write(data, size); }
  void finish() override {}

 private:
  ByteSink& sink_;
};

std::shared_ptr<Buffer> ToBuffer(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_shared<Buffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
  return buffer;
}

Handle ColourSpace(const SampleFormat& format) {
  switch (format.kind) {
    case SampleKind::Grey:
      return Handle::newName("/DeviceGray");
    case SampleKind::Truecolour:
      return Handle::newName("/DeviceRGB");
    case SampleKind::Palette:
      break;
  }
  std::string table;
  for (uint32_t c : format.palette) {
    table += static_cast<char>(c >> 16);
    table += static_cast<char>(c >> 8);
    table += static_cast<char>(c);
  }
  return Handle::newArray({Handle::newName("/Indexed"), Handle::newName("/DeviceRGB"),
                           Handle::newInteger(static_cast<long long>(format.palette.size()) - 1),
                           Handle::newString(table)});
}

// The image's data with its /Filter and /DecodeParms.
bool EncodeImage(const PixelView& view, const SampleFormat& format, const PdfOptions& options,
                 std::vector<uint8_t>* data, Handle* filter, Handle* parameters,
                 std::string* error) {
  if (format.bilevel()) {
    if (!EncodeGroup4(view, format, data, error)) return false;
    *filter = Handle::newName("/CCITTFaxDecode");
    *parameters = Handle::parse("<< /K -1 /Columns " + std::to_string(view.width) + " /Rows " +
                                std::to_string(view.height) + " >>");
    return true;
  }
  PngRows rows(view, format);
  DeflateOptions deflate{options.level, rows.filtered(), options.threads};
  bool ok = DeflateRows(rows, deflate, [data](std::span<const uint8_t> piece) {
    data->insert(data->end(), piece.begin(), piece.end());
  });
  if (!ok) {
    *error = "not enough memory to compress the picture";
    return false;
  }
  *filter = Handle::newName("/FlateDecode");
  *parameters = Handle::parse("<< /Predictor 15 /Colors " + std::to_string(format.channels()) +
                              " /BitsPerComponent " + std::to_string(format.bits) + " /Columns " +
                              std::to_string(view.width) + " >>");
  return true;
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

}  // namespace

double PagePoints(uint32_t pixels, uint32_t unitsPerInch) {
  return pixels * 72.0 / (unitsPerInch ? unitsPerInch : 72);
}

PdfWriter::PdfWriter(const PdfOptions& options) : options_(options) {}
PdfWriter::~PdfWriter() = default;

bool PdfWriter::AddPage(const PixelView& view, const SampleFormat& format, std::string* error) {
  if (view.width == 0 || view.height == 0) {
    *error = "the picture is empty";
    return false;
  }
  try {
    std::vector<uint8_t> data;
    Handle filter, parameters;
    if (!EncodeImage(view, format, options_, &data, &filter, &parameters, error)) return false;
    if (!document_) {
      document_ = std::make_unique<Document>();
      document_->pdf.emptyPDF();
    }
    QPDF& pdf = document_->pdf;
    Handle image = pdf.newStream();
    image.replaceStreamData(ToBuffer(data), filter, parameters);
    Handle dictionary = image.getDict();
    dictionary.replaceKey("/Type", Handle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", Handle::newName("/Image"));
    dictionary.replaceKey("/Width", Handle::newInteger(view.width));
    dictionary.replaceKey("/Height", Handle::newInteger(view.height));
    dictionary.replaceKey("/ColorSpace", ColourSpace(format));
    dictionary.replaceKey("/BitsPerComponent", Handle::newInteger(format.bits));

    std::string width = Decimal(PagePoints(view.width, view.unitsPerInch));
    std::string height = Decimal(PagePoints(view.height, view.unitsPerInch));
    Handle contents = pdf.newStream("q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n");
    Handle page = pdf.makeIndirectObject(Handle::parse("<< /Type /Page /MediaBox [0 0 " + width +
                                                       " " + height + "] /Resources << >> >>"));
    page.getKey("/Resources").replaceKey("/XObject", Handle::parse("<< >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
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
    SinkPipeline output(sink);
    QPDFWriter writer(document_->pdf);
    writer.setOutputPipeline(&output);
    // The images are written as they were made, never decoded and compressed anew.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setDeterministicID(true);
    writer.write();
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to write the PDF file";
    return false;
  } catch (const std::exception& e) {
    *error = std::string("PDF: ") + e.what();
    return false;
  }
  document_.reset();
  return true;
}

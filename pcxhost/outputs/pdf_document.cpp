/*
 * Builds a PDF in memory with qpdf, a page per image, and writes it out through a callback.
 * AddPage wraps data that is already encoded in an image stream, draws it from a small content
 * stream and appends the page to the document. Nothing reaches the output until Write, which
 * serialises all the pages added so far.
 */
#include "pdf_document.h"

#include <cstring>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

struct PdfDocument::Impl {
  QPDF pdf;
};

namespace {

using Handle = QPDFObjectHandle;

// QPDFWriter's output into a function.
class OutputPipeline : public Pipeline {
 public:
  explicit OutputPipeline(const std::function<void(const unsigned char*, size_t)>& output)
      : Pipeline("output", nullptr), output_(output) {}
  void write(unsigned char const* data, size_t size) override { output_(data, size); }
  void finish() override {}

 private:
  // A reference, not a copy: the function must outlive the pipeline, as it does within Write.
  const std::function<void(const unsigned char*, size_t)>& output_;
};

// Copies the bytes, since the stream is written out long after the caller's PdfImage is gone.
std::shared_ptr<Buffer> ToBuffer(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_shared<Buffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
  return buffer;
}

// A palette becomes a string of red, green, blue bytes: 0x102030 adds 10 20 30 in hex. The number
// before it is the highest index, not the count, so 16 colours give 15.
Handle ColourSpace(const PdfImage& image) {
  if (!image.colourSpace.empty()) return Handle::newName(image.colourSpace);
  std::string table;
  for (uint32_t c : image.palette) {
    table += static_cast<char>(c >> 16);
    table += static_cast<char>(c >> 8);
    table += static_cast<char>(c);
  }
  return Handle::newArray({Handle::newName("/Indexed"), Handle::newName("/DeviceRGB"),
                           Handle::newInteger(static_cast<long long>(image.palette.size()) - 1),
                           Handle::newString(table)});
}

}  // namespace

PdfDocument::PdfDocument() : impl_(std::make_unique<Impl>()) {
  impl_->pdf.emptyPDF();
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::AddPage(const PdfImage& image, const PdfPlacement& at) {
  QPDF& pdf = impl_->pdf;
  Handle stream = pdf.newStream();
  // Naming the filter here marks the data as already encoded; the parameters tell a reader how to
  // undo it.
  stream.replaceStreamData(ToBuffer(image.data), Handle::newName(image.filter),
                           Handle::parse(image.parameters));
  Handle dictionary = stream.getDict();
  dictionary.replaceKey("/Type", Handle::newName("/XObject"));
  dictionary.replaceKey("/Subtype", Handle::newName("/Image"));
  dictionary.replaceKey("/Width", Handle::newInteger(image.width));
  dictionary.replaceKey("/Height", Handle::newInteger(image.height));
  dictionary.replaceKey("/ColorSpace", ColourSpace(image));
  dictionary.replaceKey("/BitsPerComponent", Handle::newInteger(image.bitsPerComponent));

  // An image fills the unit square, so the matrix scales it to its width and height and lifts it
  // by imageY. /Im0 must match the name put in the page's resources below.
  Handle contents = pdf.newStream("q " + at.imageWidth + " 0 0 " + at.imageHeight + " 0 " +
                                  at.imageY + " cm /Im0 Do Q\n");
  Handle page = pdf.makeIndirectObject(Handle::parse(
      "<< /Type /Page /MediaBox [0 0 " + at.pageWidth + " " + at.pageHeight + "]" +
      (at.userUnit.empty() ? "" : " /UserUnit " + at.userUnit) + " /Resources << >> >>"));
  page.getKey("/Resources").replaceKey("/XObject", Handle::parse("<< >>"));
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", stream);
  page.replaceKey("/Contents", contents);
  // False adds the page after the existing ones, keeping the order of the calls.
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
}

void PdfDocument::Write(const std::function<void(const unsigned char*, size_t)>& output) {
  OutputPipeline pipeline(output);
  QPDFWriter writer(impl_->pdf);
  writer.setOutputPipeline(&pipeline);
  writer.setDecodeLevel(qpdf_dl_none);
  // The file's ID comes from its contents, not from the time, so equal documents get equal IDs.
  writer.setDeterministicID(true);
  writer.write();
}

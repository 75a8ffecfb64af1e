// Qt image plugin for PCX and DCX pictures: the device's bytes go to libpcxhost,
// which imports each page through the filter on a true-colour screen; the played
// picture comes back as a QImage of the picture's own kind: 24-bit RGB for 24-bit
// files, one bit a pixel for two colours, else indexed with its colours. A DCX
// file's pages are the reader's images, and the frames of an animation, so that
// viewers that show animations page through them.
#include <pcxhost.h>

#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <climits>
#include <cstring>

namespace {

Q_LOGGING_CATEGORY(lcPcx, "pcxfilter.imageformats", QtWarningMsg)

// How long each page of a DCX file is shown as a frame, and that the pages go round.
constexpr int kPageDelayMs = 3000;
constexpr int kLoopForEver = -1;
constexpr int kReductions[] = {8, 4, 2};

bool IsDcxKey(const QByteArray& head) {
  return head.size() >= 4 && std::memcmp(head.constData(), "\xb1\x68\xde\x3a", 4) == 0;
}

// The maker byte 10 and a version from 1 to 5, as the MIME type's magic has it:
// every file the filter reads but those of versions no writer makes, which are
// known by their name.
bool IsPcxHeader(const QByteArray& head) {
  return head.size() >= 2 && head[0] == 10 && head[1] >= 1 && head[1] <= 5;
}

// The filter module, opened once for the process; null, after a warning of why, when
// it could not be.
pcx_filter* Filter() {
  static QByteArray failure;
  static pcx_filter* const filter = [] {
    pcx_filter* opened = nullptr;
    if (pcx_filter_open(nullptr, &opened) != PCX_OK) failure = pcx_last_message();
    return opened;
  }();
  if (!filter) qCWarning(lcPcx, "%s", failure.constData());
  return filter;
}

// The library's message of a failure, after the name of what it was about.
void WarnStatus(const QByteArray& subject, int status) {
  const char* message = pcx_last_message();
  qCWarning(lcPcx, "%s: %s", subject.constData(),
            message[0] != '\0' ? message : pcx_strerror(status));
}

QByteArray DeviceName(const QIODevice* device) {
  const auto* file = qobject_cast<const QFile*>(device);
  return file && !file->fileName().isEmpty() ? file->fileName().toUtf8() : QByteArray("memory");
}

// The library reads the device from its position to its end, once, up to its input
// limit.
ptrdiff_t ReadDevice(void* device, void* buffer, size_t size) {
  const qint64 got =
      static_cast<QIODevice*>(device)->read(static_cast<char*>(buffer), static_cast<qint64>(size));
  return got < 0 ? -1 : static_cast<ptrdiff_t>(got);
}

// The size of the picture the filter makes of a page at a reduction; empty when its
// header gives none.
QSize PictureSize(const pcx_input* input, size_t page, int reduce) {
  uint64_t width = 0;
  uint64_t height = 0;
  if (pcx_input_picture_size(input, page, reduce, &width, &height) != PCX_OK) return {};
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

// The largest reduction of the filter whose picture still covers `wanted`.
int FittingReduction(const pcx_input* input, size_t page, QSize wanted) {
  if (!wanted.isValid()) return 1;
  for (int factor : kReductions) {
    const QSize size = PictureSize(input, page, factor);
    if (size.isValid() && size.width() >= wanted.width() && size.height() >= wanted.height())
      return factor;
  }
  return 1;
}

bool Allocate(const QByteArray& subject, QSize size, QImage::Format format, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Qt 6 holds images to the reader's allocation limit.
  if (!QImageIOHandler::allocateImage(size, format, image)) return false;
#else
  *image = QImage(size, format);
#endif
  if (image->isNull()) {
    qCWarning(lcPcx, "%s: not enough memory for a picture of %d x %d pixels", subject.constData(),
              size.width(), size.height());
    return false;
  }
  return true;
}

void TrueColourImage(const QByteArray& subject, pcx_picture* picture, QSize size, QImage* image) {
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  if (int status = pcx_picture_rgb(picture, &pixels, &stride)) return WarnStatus(subject, status);
  if (!Allocate(subject, size, QImage::Format_RGB888, image)) return;
  const size_t row = static_cast<size_t>(size.width()) * 3;
  for (int y = 0; y < size.height(); ++y)
    std::memcpy(image->scanLine(y), pixels + static_cast<size_t>(y) * stride, row);
}

// One bit a pixel for at most two colours, else a byte a pixel; false when the
// picture has more than 256 colours.
bool PaletteImage(const QByteArray& subject, pcx_picture* picture, QSize size, QImage* image) {
  const uint8_t* palette = nullptr;
  const uint8_t* indices = nullptr;
  int count = 0;
  size_t stride = 0;
  if (pcx_picture_indexed(picture, &palette, &count, &indices, &stride) != PCX_OK) return false;
  const bool bilevel = count <= 2;
  if (!Allocate(subject, size, bilevel ? QImage::Format_Mono : QImage::Format_Indexed8, image))
    return true;
  QVector<QRgb> colours;
  for (int i = 0; i < count; ++i)
    colours.append(qRgb(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]));
  if (bilevel) colours.resize(2);
  image->setColorTable(colours);
  for (int y = 0; y < size.height(); ++y) {
    const uint8_t* in = indices + static_cast<size_t>(y) * stride;
    uchar* out = image->scanLine(y);
    if (!bilevel) {
      std::memcpy(out, in, static_cast<size_t>(size.width()));
      continue;
    }
    std::memset(out, 0, static_cast<size_t>(image->bytesPerLine()));
    for (int x = 0; x < size.width(); ++x)
      if (in[x]) out[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
  }
  return true;
}

// The picture in its natural format, with its resolution; null after a warning.
QImage ImageOf(const QByteArray& subject, pcx_picture* picture) {
  const QSize size(pcx_picture_width(picture), pcx_picture_height(picture));
  QImage image;
  const bool trueColour = std::strcmp(pcx_picture_colour_source(picture), "24-bit colour") == 0;
  if (trueColour || !PaletteImage(subject, picture, size, &image))
    TrueColourImage(subject, picture, size, &image);
  if (image.isNull()) return {};
  if (const unsigned unitsPerInch = pcx_picture_units_per_inch(picture)) {
    const int dotsPerMetre = qRound(unitsPerInch / 0.0254);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
  }
  return image;
}

class PcxHandler final : public QImageIOHandler {
 public:
  ~PcxHandler() override { pcx_input_free(input_); }

  static bool canRead(QIODevice* device) {
    const QByteArray head = device->peek(4);
    return IsPcxHeader(head) || IsDcxKey(head);
  }

  bool canRead() const override {
    if (input_ || failed_) return !failed_ && next_ < images_;
    if (!device() || !canRead(device())) return false;
    setFormat(IsDcxKey(device()->peek(4)) ? "dcx" : "pcx");
    return true;
  }

  bool read(QImage* image) override {
    if (!Load() || next_ >= images_) return false;
    const size_t page = pages_ != 0 ? static_cast<size_t>(next_) + 1 : 0;
    const QByteArray subject(pcx_input_page_name(input_, page));
    current_ = next_++;
    pcx_filter* filter = Filter();
    if (!filter) return false;
    pcx_options* options = nullptr;
    if (int status = pcx_options_new(&options)) {
      WarnStatus(subject, status);
      return false;
    }
    pcx_options_set_reduce(options, FittingReduction(input_, page, scaledSize_));
    pcx_picture* picture = nullptr;
    const int status = pcx_import(filter, input_, page, options, &picture);
    pcx_options_free(options);
    if (status != PCX_OK) {
      WarnStatus(subject, status);
      return false;
    }
    QImage result = ImageOf(subject, picture);
    pcx_picture_free(picture);
    if (result.isNull()) return false;
    if (scaledSize_.isValid() && result.size() != scaledSize_)
      result = result.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = result;
    return true;
  }

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ScaledSize || option == Animation;
  }

  QVariant option(ImageOption option) const override {
    if (option == ScaledSize) return scaledSize_;
    if (!Load()) return {};
    if (option == Size)
      return PictureSize(input_, pages_ != 0 ? static_cast<size_t>(next_) + 1 : 0, 1);
    if (option == Animation) return pages_ > 1;
    return {};
  }

  void setOption(ImageOption option, const QVariant& value) override {
    if (option == ScaledSize) scaledSize_ = value.toSize();
  }

  int imageCount() const override { return Load() ? images_ : 0; }
  int currentImageNumber() const override { return current_; }
  int loopCount() const override { return Load() && pages_ > 1 ? kLoopForEver : 0; }
  int nextImageDelay() const override { return Load() && pages_ > 1 ? kPageDelayMs : 0; }

  bool jumpToImage(int number) override {
    if (!Load() || number < 0 || number >= images_) return false;
    current_ = next_ = number;
    return true;
  }

  bool jumpToNextImage() override { return jumpToImage(current_ + 1); }

 private:
  // Reads the device whole the first time it is asked; false, after a warning, when
  // that failed.
  bool Load() const {
    if (input_ || failed_) return !failed_;
    failed_ = true;
    if (!device()) return false;
    name_ = DeviceName(device());
    if (int status =
            pcx_input_open_stream(ReadDevice, nullptr, device(), name_.constData(), &input_)) {
      WarnStatus(name_, status);
      return false;
    }
    pages_ = pcx_input_page_count(input_);
    images_ = pages_ != 0 ? static_cast<int>(pages_) : 1;
    failed_ = false;
    return true;
  }

  mutable QByteArray name_;
  mutable pcx_input* input_ = nullptr;
  mutable bool failed_ = false;
  mutable size_t pages_ = 0;
  mutable int images_ = 0;
  int current_ = 0;
  int next_ = 0;
  QSize scaledSize_;
};

}  // namespace

class PcxPlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pcxfilter.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "pcx" || format == "dcx") return CanRead;
    if (!format.isEmpty() || !device || !device->isReadable()) return {};
    return PcxHandler::canRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new PcxHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
  }
};

#include "pcxfilter.moc"

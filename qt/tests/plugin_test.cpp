// The plugin through QImageReader, as Qt programs use it: Qt finds it in the build's
// plug-in directory (QT_PLUGIN_PATH), in this process, so that the sanitizers and the
// platform's live-object counts watch every read. Each picture in read/ is what the
// program writes of the PCX file of that name in tests/data or examples/.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The test data directory is tried before the examples, so a name found in both gives the first. A
// missing file gives an empty string.
QString DataFile(const QString& name) {
  for (const char* dir : {PCX_TEST_DATA_DIR, PCX_EXAMPLES_DIR}) {
    const QString path = QString::fromUtf8(dir) + QLatin1Char('/') + name;
    if (QFile::exists(path)) return path;
  }
  return {};
}

// A file that cannot be opened gives the same empty array as an empty one, so a wrong path shows
// up as a failed read later in the test.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A buffer that cannot seek, as pipes and network replies are. A sequential device
// has no position, so the buffer keeps its own count of the bytes taken.
class SequentialBuffer : public QBuffer {
 public:
  // The data goes in before the open, because QBuffer ignores setData on an open device.
  explicit SequentialBuffer(const QByteArray& bytes) {
    setData(bytes);
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  // QIODevice counts what it holds back itself, such as bytes taken by a peek but not yet read;
  // the rest counts what readData has still to give. Without both parts, the bytes the plugin
  // peeks at would drop out of the total.
  qint64 bytesAvailable() const override {
    return QIODevice::bytesAvailable() + data().size() - taken_;
  }

 protected:
  qint64 readData(char* out, qint64 size) override {
    // After the last byte this gives 0: nothing is copied, and the plugin's ReadDevice passes on
    // 0, not the -1 of a failure.
    size = std::min<qint64>(size, data().size() - taken_);
    std::memcpy(out, data().constData() + taken_, static_cast<size_t>(size));
    taken_ += size;
    return size;
  }

 private:
  qint64 taken_ = 0;
};

// The first pixel that differs, or "" when the pictures are the same.
std::string Difference(const QImage& got, const QImage& expected) {
  // The sizes must agree before the loops below, which take their bounds from one picture and read
  // both.
  if (got.size() != expected.size())
    return "size " + std::to_string(got.width()) + " x " + std::to_string(got.height()) +
           ", expected " + std::to_string(expected.width()) + " x " +
           std::to_string(expected.height());
  // Both go to RGB32 so that an indexed or one-bit picture can equal a PNG that Qt loads in
  // another format: colours count here, not the storage or the resolution.
  const QImage a = got.convertToFormat(QImage::Format_RGB32);
  const QImage b = expected.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               QString::number(a.pixel(x, y) & 0xffffff, 16).toStdString() + ", expected " +
               QString::number(b.pixel(x, y) & 0xffffff, 16).toStdString();
  return "";
}

// The program's PNG outputs of `path` with `arguments`, one a page.
std::vector<QImage> ProgramOutputs(const QString& path, const std::string& arguments) {
  // The directory and its files go when the function returns; the images are loaded by then and do
  // not need them.
  QTemporaryDir dir;
  const QString out = dir.path() + QStringLiteral("/out.png");
  const std::string command = std::string("'") + PCX_PROGRAM + "' import -q " + arguments + " '" +
                              path.toStdString() + "' '" + out.toStdString() + "'";
  std::vector<QImage> images;
  // A failed run gives no pictures, so callers check the count before they index the result.
  if (std::system(command.c_str()) != 0) return images;
  // One page comes as out.png, several as out-1.png, out-2.png and so on; the loop below stops at
  // the first number that does not exist.
  if (QFile::exists(out)) images.emplace_back(out);
  for (int page = 1; QFile::exists(dir.path() + QStringLiteral("/out-%1.png").arg(page)); ++page)
    images.emplace_back(dir.path() + QStringLiteral("/out-%1.png").arg(page));
  return images;
}

// Qt looks in the build's plug-in directory before its own. The plugin keeps the
// filter module for the rest of the process, so one picture is read before the first
// test takes its count of live objects.
class PluginEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The path has to be set before Qt first looks for image plugins, which the read below makes
    // it do. The 1 replaces a value already in the environment.
    setenv("QT_PLUGIN_PATH", PCX_QT_PLUGIN_PATH, 1);
    QImageReader(DataFile(QStringLiteral("rose.pcx")), "pcx").read();
  }
};

// The initializer registers the environment before main runs. GoogleTest owns the object and
// deletes it, so nothing here may.
const auto* const environment = testing::AddGlobalTestEnvironment(new PluginEnvironment);

QStringList ExpectedPictures() {
  return QDir(QStringLiteral(PCX_EXPECTED_DIR)).entryList({QStringLiteral("*.png")}, QDir::Files);
}

TEST(QtPlugin, EachFileFromAFileAndASequentialDeviceIsItsExpectedPicture) {
  // With an empty or missing directory the loop would run no checks and the test would pass.
  ASSERT_FALSE(ExpectedPictures().isEmpty());
  for (const QString& png : ExpectedPictures()) {
    const QString name = QFileInfo(png).completeBaseName() + QStringLiteral(".pcx");
    SCOPED_TRACE(name.toStdString());
    const QString path = DataFile(name);
    ASSERT_FALSE(path.isEmpty()) << "no such file in tests/data or examples/";
    const QImage expected(QStringLiteral(PCX_EXPECTED_DIR) + QLatin1Char('/') + png);
    ASSERT_FALSE(expected.isNull());

    QImageReader fromFile(path, "pcx");
    const QImage image = fromFile.read();
    ASSERT_FALSE(image.isNull()) << fromFile.errorString().toStdString();
    EXPECT_EQ(Difference(image, expected), "");
    // Difference leaves the resolution out, so it is checked apart. The plugin rounds it to whole
    // dots a metre: 300 an inch is 300 / 0.0254, or 11811.
    EXPECT_EQ(image.dotsPerMeterX(), expected.dotsPerMeterX());
    EXPECT_EQ(image.dotsPerMeterY(), expected.dotsPerMeterY());

    SequentialBuffer device(ReadBytes(path));
    QImageReader fromDevice(&device, "pcx");
    const QImage streamed = fromDevice.read();
    ASSERT_FALSE(streamed.isNull()) << fromDevice.errorString().toStdString();
    // Stricter than Difference: QImage's comparison wants the same format too, so the kind of
    // device may not change how the picture is stored.
    EXPECT_EQ(streamed, image);
  }
}

TEST(QtPlugin, PicturesComeInTheirNaturalFormat) {
  const struct {
    const char* file;
    QImage::Format format;
    int colours;
  } cases[] = {
      {"ppmtopcx-1bit-37x13.pcx", QImage::Format_Mono, 2},
      {"wizard-mono.pcx", QImage::Format_Mono, 2},
      {"ppmtopcx-4planes-29x11.pcx", QImage::Format_Indexed8, 16},
      {"granite-4bit.pcx", QImage::Format_Indexed8, 16},
      {"rose.pcx", QImage::Format_Indexed8, 256},
      {"ppmtopcx-24bit-31x19.pcx", QImage::Format_RGB888, 0},
      {"ppmtopcx-24bit-few-27x15.pcx", QImage::Format_RGB888, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    QImageReader reader(DataFile(QString::fromUtf8(c.file)), "pcx");
    const QImage image = reader.read();
    EXPECT_EQ(image.format(), c.format);
    // The count is an upper bound, as a palette may hold fewer colours than its format allows. A
    // 24-bit picture has no colour table, hence 0.
    EXPECT_LE(image.colorCount(), c.colours);
    // An indexed picture with two colours or fewer would have come as Format_Mono.
    if (c.colours > 2) {
      EXPECT_GT(image.colorCount(), 2);
    }
  }
}

TEST(QtPlugin, TheBytesSayWhetherItIsAPcxOrDcxFile) {
  // Versions 1 and 5 are the ends of the accepted range, 0 and 6 lie just outside. Two bytes are
  // enough for PCX, while DCX needs its four. The lengths are given because a zero byte would
  // otherwise end the string.
  const struct {
    QByteArray head;
    QByteArray format;
  } cases[] = {
      {QByteArray("\x0a\x05\x01\x08", 4), "pcx"},
      {QByteArray("\x0a\x01\x01\x08", 4), "pcx"},
      {QByteArray("\x0a\x04\x00", 3), "pcx"},
      {QByteArray("\x0a\x02", 2), "pcx"},
      {QByteArray("\xb1\x68\xde\x3a", 4), "dcx"},
      {QByteArray("\x0a\x00\x01\x08", 4), ""},
      {QByteArray("\x0a\x06\x01\x08", 4), ""},
      {QByteArray("\x0b\x05\x01\x08", 4), ""},
      {QByteArray("\x0a", 1), ""},
      {QByteArray("\xb1\x68\xde\x3b", 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.toHex().toStdString());
    QBuffer device;
    device.setData(c.head);
    device.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader::imageFormat(&device), c.format);
    // Detection peeks, so the read that follows still starts at the first byte.
    EXPECT_EQ(device.pos(), 0);
  }
}

// What viewers ask to know a file's MIME type for a picture, and how Qt picks the
// format of a reader given one.
TEST(QtPlugin, EachMimeTypeNamesItsFormat) {
  const struct {
    const char* mimeType;
    QByteArray format;
  } cases[] = {
      {"image/vnd.zbrush.pcx", "pcx"},
      {"image/x-pcx", "pcx"},
      {"image/x-dcx", "dcx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mimeType);
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains(c.mimeType));
    EXPECT_TRUE(QImageReader::imageFormatsForMimeType(c.mimeType).contains(c.format));
  }
}

TEST(QtPlugin, DcxPagesAreTheImagesOfTheReader) {
  const QString path = DataFile(QStringLiteral("pages.dcx"));
  const std::vector<QImage> pages = ProgramOutputs(path, "");
  // Fatal, since the checks below index pages 0 to 2.
  ASSERT_EQ(pages.size(), 3u);

  QImageReader reader(path);
  EXPECT_EQ(reader.format(), "dcx");
  EXPECT_EQ(reader.imageCount(), 3);
  EXPECT_TRUE(reader.supportsAnimation());
  // Going backwards shows that a jump sets the place by itself, whatever was read before. Image 0
  // of the reader is page 1 of the file.
  for (int page = 2; page >= 0; --page) {
    SCOPED_TRACE("jump to page " + std::to_string(page + 1));
    ASSERT_TRUE(reader.jumpToImage(page));
    EXPECT_EQ(reader.currentImageNumber(), page);
    const QImage image = reader.read();
    EXPECT_EQ(Difference(image, pages[page]), "");
  }
  EXPECT_FALSE(reader.jumpToImage(3));

  // As animations are played: read after read while the reader can read.
  SequentialBuffer device(ReadBytes(path));
  // canRead turns false once the next image number reaches the image count, which ends this loop
  // after the last page.
  QImageReader frames(&device, "dcx");
  size_t read = 0;
  while (frames.canRead()) {
    SCOPED_TRACE("frame " + std::to_string(read + 1));
    // Stops a reader that never ends, and keeps the index below in range.
    ASSERT_LT(read, pages.size());
    EXPECT_EQ(Difference(frames.read(), pages[read]), "");
    // After a read the current number is that of the page just given, not of the next one.
    EXPECT_EQ(frames.currentImageNumber(), static_cast<int>(read));
    ++read;
  }
  EXPECT_EQ(read, pages.size());

  QImageReader stepped(path);
  // A new reader stands at image 0, so the first step leads to image 1 and the first page is
  // passed over. Each later step counts from the page last read: 1 to 2, then 3, which is refused.
  ASSERT_TRUE(stepped.jumpToNextImage());
  EXPECT_EQ(Difference(stepped.read(), pages[1]), "");
  ASSERT_TRUE(stepped.jumpToNextImage());
  EXPECT_EQ(Difference(stepped.read(), pages[2]), "");
  EXPECT_FALSE(stepped.jumpToNextImage());
}

TEST(QtPlugin, ScaledSizesUseTheFiltersReductionWhereItFits) {
  const QString path = DataFile(QStringLiteral("ppmtopcx-8bit-211x90.pcx"));
  EXPECT_EQ(QImageReader(path, "pcx").size(), QSize(211, 90));
  for (int factor : {2, 4, 8}) {
    SCOPED_TRACE("1/" + std::to_string(factor));
    const std::vector<QImage> reduced = ProgramOutputs(path, "--reduce " + std::to_string(factor));
    ASSERT_EQ(reduced.size(), 1u);
    QImageReader reader(path, "pcx");
    // Asking for exactly the reduced size makes the handler choose that factor, as it tries 8,
    // then 4, then 2 and takes the first that covers the request. No smooth scaling follows, so
    // the pixels can equal the program's.
    reader.setScaledSize(reduced[0].size());
    EXPECT_EQ(Difference(reader.read(), reduced[0]), "");
  }
  // 100 x 40 fits under the half size of about 105 x 45 but not under the quarter; 7 x 3 fits
  // under 1/8; 300 x 200 exceeds the picture and is scaled up from full size. Each must end at the
  // exact size asked for.
  for (QSize size : {QSize(100, 40), QSize(7, 3), QSize(300, 200)}) {
    QImageReader reader(path, "pcx");
    reader.setScaledSize(size);
    EXPECT_EQ(reader.read().size(), size);
  }
}

// An 8-bit, one-plane header whose corner fields hold the size less one, low byte first: a width
// of 32767 is stored as 32766, bytes fe 7f. The minimum corner stays 0.
QByteArray Header(int width, int height, int bytesPerLine) {
  QByteArray header(128, '\0');
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = 8;
  header[8] = static_cast<char>((width - 1) & 0xff);
  header[9] = static_cast<char>((width - 1) >> 8);
  header[10] = static_cast<char>((height - 1) & 0xff);
  header[11] = static_cast<char>((height - 1) >> 8);
  header[65] = 1;
  header[66] = static_cast<char>(bytesPerLine & 0xff);
  header[67] = static_cast<char>(bytesPerLine >> 8);
  return header;
}

// The cast keeps the low byte of each shift, so 0x3ADE68B1 becomes b1 68 de 3a, the key the plugin
// looks for.
QByteArray Le32(quint32 value) {
  QByteArray out;
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>(value >> shift));
  return out;
}

// Qt's message handler is a plain function with no place for state, so the warnings are kept here;
// each case clears them first.
QStringList g_warnings;

// While this is installed, messages of other categories or levels are dropped.
void KeepWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && QByteArray(context.category) == "pcxfilter.imageformats")
    g_warnings.append(message);
}

// This is a high-water mark that never falls, in kilobytes on Linux. A difference of two calls
// shows how far the peak rose between them, not what is in use.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(QtPlugin, HostileFilesEndInAnErrorOrAPictureInBoundedMemory) {
  const QByteArray page = ReadBytes(DataFile(QStringLiteral("rose.pcx")));
  const QByteArray pages = ReadBytes(DataFile(QStringLiteral("pages.dcx")));
  // 130 bytes that claim over a thousand million pixels, about 1 GB at a byte each and far above
  // the limit checked at the end.
  const QByteArray huge = Header(32767, 32767, 32768) + QByteArray("\xc1\x00", 2);
  const struct {
    const char* name;
    QByteArray bytes;
    // A default QSize is invalid and asks for no scaling.
    QSize scaledSize;
  } cases[] = {
      {"a header of 32767 x 32767", huge, {}},
      {"a header of 32767 x 32767 read at 1/8", huge, QSize(4096, 4096)},
      {"a page table past the end", Le32(0x3ADE68B1) + Le32(0x7fffff00) + Le32(0), {}},
      {"a page table without its end", Le32(0x3ADE68B1) + Le32(12) + Le32(16), {}},
      {"a page table over the key", Le32(0x3ADE68B1) + Le32(0) + Le32(0), {}},
      {"a picture cut short", page.left(page.size() / 3), {}},
      {"a header cut short", page.left(100), {}},
      {"a DCX file cut short", pages.left(pages.size() / 2), {}},
  };
  const long before = PeakKilobytes();
  QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_warnings.clear();
    SequentialBuffer device(c.bytes);
    // The name "pcx" does not shut out the DCX cases: the handler looks at the bytes and accepts
    // either key.
    QImageReader reader(&device, "pcx");
    if (c.scaledSize.isValid()) reader.setScaledSize(c.scaledSize);
    int images = 0;
    // The cap of 10 ends a reader that would go on for ever, and the check after the loop then
    // reports it.
    while (reader.canRead() && images < 10) {
      const QImage image = reader.read();
      if (image.isNull()) {
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
        // QImageReader's error carries just a general code, so the library's cause has to reach
        // the log.
        EXPECT_FALSE(g_warnings.isEmpty()) << "no cause given";
        break;
      }
      ++images;
    }
    EXPECT_LT(images, 10);
  }
  qInstallMessageHandler(previous);
  // The limit is 256 MB above the earlier peak, for all the cases together.
  EXPECT_LT(PeakKilobytes() - before, 256 * 1024);
}

TEST(QtPlugin, AFailedReadGivesItsCause) {
  const struct {
    const char* name;
    QByteArray bytes;
    // A part of the library's message that must appear in the warning.
    const char* cause;
  } cases[] = {
      {"a header of 32767 x 32767", Header(32767, 32767, 32768), "32767 x 32767"},
      {"a layout the filter does not read",
       ReadBytes(DataFile(QStringLiteral("ppmtopcx-2bit-21x7.pcx"))), "5301"},
  };
  QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_warnings.clear();
    QBuffer device;
    device.setData(c.bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "pcx");
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    // Exactly one: a cause logged twice fails as well as one not logged. Fatal, because the checks
    // below use the first entry.
    ASSERT_EQ(g_warnings.size(), 1);
    // The plugin names a device that is not a file "memory" and puts that name before the message.
    EXPECT_TRUE(g_warnings[0].startsWith(QStringLiteral("memory: ")))
        << g_warnings[0].toStdString();
    EXPECT_TRUE(g_warnings[0].contains(QString::fromUtf8(c.cause))) << g_warnings[0].toStdString();
  }
  qInstallMessageHandler(previous);
}

}  // namespace

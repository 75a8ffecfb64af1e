// The loader through GdkPixbuf's own loading calls, in this process, so that the
// sanitizers and the platform's live-object counts watch every load and failure.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<guint8>;

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::string DataPath(const char* name) {
  return std::string(PCX_TEST_DATA_DIR) + "/" + name;
}

// Low byte first whatever the machine's order: 0x3ADE68B1 is appended as B1 68 DE 3A.
void AppendLE32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<guint8>(value >> shift));
}

// Builds the table first and the pages behind it, so every offset has to be worked out from the
// page sizes before any page is copied.
Bytes MakeDcx(const std::vector<Bytes>& pages) {
  Bytes out;
  AppendLE32(out, 0x3ADE68B1);
  // The first page begins after the magic number, one offset for each page and the closing zero: 4
  // + 4 * 3 = 16 for two pages, 12 for one.
  uint32_t offset = static_cast<uint32_t>(4 + 4 * (pages.size() + 1));
  for (const Bytes& page : pages) {
    AppendLE32(out, offset);
    offset += static_cast<uint32_t>(page.size());
  }
  // A zero offset ends the table.
  AppendLE32(out, 0);
  for (const Bytes& page : pages) out.insert(out.end(), page.begin(), page.end());
  return out;
}

// The pixbuf, or null with `error` set; at `width` x `height` when given.
GdkPixbuf* LoadIncrementally(const Bytes& data, size_t chunk, GError** error, int width = 0,
                             int height = 0) {
  // Naming the type skips detection, so foreign bytes reach the PCX loader too and it has to
  // refuse them itself.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pcx", error);
  if (!loader) return nullptr;
  // Has to come before the first write: GdkPixbuf ignores a size set after the loader has
  // announced the picture's own.
  if (width > 0) gdk_pixbuf_loader_set_size(loader, width, height);
  bool ok = true;
  // Ten bytes in chunks of 4 go as 4, 4 and 2. Empty data makes no write at all, so its error can
  // only come from the close.
  for (size_t pos = 0; ok && pos < data.size(); pos += chunk)
    ok = gdk_pixbuf_loader_write(loader, data.data() + pos, std::min(chunk, data.size() - pos),
                                 error);
  // The close stands left of && so that it runs after a failed write too. It then gets no place
  // for an error, since `error` already holds the write's and a GError must not be set twice.
  ok = gdk_pixbuf_loader_close(loader, ok ? error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns, so a reference is taken before the loader goes; the
  // caller releases it.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// Drops the padding at the end of each row, so that two pixbufs compare equal by their pixels
// alone. It counts 3 bytes a pixel, RGB without alpha: a row 33 wide gives 99 bytes, whatever the
// rowstride.
Bytes PackedPixels(GdkPixbuf* pixbuf) {
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  size_t row = static_cast<size_t>(gdk_pixbuf_get_width(pixbuf)) * 3;
  size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  Bytes out;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); y++)
    out.insert(out.end(), pixels + y * stride, pixels + y * stride + row);
  return out;
}

// GdkPixbuf reads a private cache that lists the built loader alone. The loader
// keeps the filter module loaded for the rest of the process, so one picture is
// loaded before the first test takes its count of live objects. A failure here
// fails every test (a fatal one would skip them).
std::string g_setup_failure = "the test environment was not set up";

// GoogleTest runs SetUp before the first test and TearDown after the last. Each early return from
// SetUp leaves a text in g_setup_failure, which every test first asserts to be empty.
class LoaderEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the name it chose over the X's.
    char dir[] = "/tmp/pixbuf-loader-test-XXXXXX";
    if (!mkdtemp(dir)) return;
    // Set before the command runs, so that TearDown removes the directory after a failed command
    // too. It stays empty only when no directory was made.
    cache_ = std::string(dir) + "/loaders.cache";
    // In a sanitized build the loader needs the sanitizers' runtime in
    // gdk-pixbuf-query-loaders too.
    std::string preload = PCX_SANITIZER_PRELOAD;
    // The shell runs this for its redirection. The paths stand in single quotes, so spaces in them
    // do no harm but a single quote would end them early.
    std::string command =
        (preload.empty() ? "" : "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 ") + "'" +
        GDK_PIXBUF_QUERY_LOADERS + "' '" + PCX_PIXBUF_LOADER + "' > '" + cache_ + "'";
    if (std::system(command.c_str()) != 0) {
      g_setup_failure = "failed: " + command;
      return;
    }
    // Must precede the first load, because GdkPixbuf reads its list of loaders once, when it first
    // needs it.
    setenv("GDK_PIXBUF_MODULE_FILE", cache_.c_str(), 1);
    GError* error = nullptr;
    GdkPixbuf* pixbuf =
        LoadIncrementally(ReadFile(DataPath("ppmtopcx-8bit-33x17.pcx")), 4096, &error);
    if (!pixbuf) {
      g_setup_failure = std::string("the first load failed: ") + error->message;
      g_error_free(error);
      return;
    }
    g_object_unref(pixbuf);
    g_setup_failure.clear();
  }
  void TearDown() override {
    if (cache_.empty()) return;
    unlink(cache_.c_str());
    // The directory is the path up to its last slash. The cache file goes first, since rmdir
    // removes only an empty directory.
    rmdir(cache_.substr(0, cache_.rfind('/')).c_str());
  }

 private:
  std::string cache_;
};

// Registers during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may.
const auto* const environment = testing::AddGlobalTestEnvironment(new LoaderEnvironment);

// The 2-bit picture is left out: the filter does not read its header, and the test of damaged
// inputs expects its refusal.
const char* const kFixtures[] = {
    "ppmtopcx-1bit-37x13.pcx",
    "ppmtopcx-2planes-21x7.pcx",
    "ppmtopcx-3planes-19x9.pcx",
    "ppmtopcx-4planes-29x11.pcx",
    "ppmtopcx-4bit-29x11.pcx",
    "ppmtopcx-8bit-33x17.pcx",
    "graphicsmagick-8bit-uncompressed-41x7.pcx",
    "ppmtopcx-24bit-31x19.pcx",
};

TEST(PixbufLoader, WholeFileAndByteByByteGiveTheSamePicture) {
  ASSERT_EQ(g_setup_failure, "");
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    GError* error = nullptr;
    // This call finds the type from the file itself, so the loader's detection is tested here as
    // well.
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(DataPath(name).c_str(), &error);
    ASSERT_NE(whole, nullptr) << error->message;
    GdkPixbuf* bytewise = LoadIncrementally(ReadFile(DataPath(name)), 1, &error);
    ASSERT_NE(bytewise, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(bytewise), gdk_pixbuf_get_width(whole));
    EXPECT_EQ(gdk_pixbuf_get_height(bytewise), gdk_pixbuf_get_height(whole));
    EXPECT_EQ(PackedPixels(bytewise), PackedPixels(whole));
    // EXPECT_STREQ takes two nulls as equal, so a picture without a resolution passes if both ways
    // of loading omit it.
    EXPECT_STREQ(gdk_pixbuf_get_option(whole, "x-dpi"), gdk_pixbuf_get_option(bytewise, "x-dpi"));
    EXPECT_EQ(gdk_pixbuf_get_option(whole, "dcx-pages"), nullptr);
    g_object_unref(whole);
    g_object_unref(bytewise);
  }
}

TEST(PixbufLoader, DcxGivesItsFirstPageAndItsPageCount) {
  ASSERT_EQ(g_setup_failure, "");
  Bytes first = ReadFile(DataPath("ppmtopcx-24bit-31x19.pcx"));
  Bytes dcx = MakeDcx({first, ReadFile(DataPath("ppmtopcx-8bit-33x17.pcx"))});
  GError* error = nullptr;
  // Chunks of 7 cut through the table: the first write ends inside the first offset, which takes
  // bytes 4 to 7.
  GdkPixbuf* page = LoadIncrementally(dcx, 7, &error);
  ASSERT_NE(page, nullptr) << error->message;
  GdkPixbuf* alone = LoadIncrementally(first, 4096, &error);
  ASSERT_NE(alone, nullptr) << error->message;
  // The first page is 31 wide and the second 33, so the width tells which one came back.
  EXPECT_EQ(gdk_pixbuf_get_width(page), 31);
  EXPECT_EQ(PackedPixels(page), PackedPixels(alone));
  EXPECT_STREQ(gdk_pixbuf_get_option(page, "dcx-pages"), "2");
  g_object_unref(page);
  g_object_unref(alone);
}

// A size asked below the picture's (a thumbnail) is met by the filter's reduction,
// within limits fit for a thumbnail: a header of 16000 x 16000 pixels with nothing
// after it is more than a full-size import takes, but a thumbnail of it is made.
TEST(PixbufLoader, ASizeBelowThePicturesIsMetByTheFiltersReduction) {
  ASSERT_EQ(g_setup_failure, "");
  // Makes a file of 128 + 1 + 768 = 897 bytes: a header claiming a square picture, then an end
  // palette, with no picture data between them.
  auto claiming = [](int side) {
    Bytes file(128, 0);
    // The PCX signature byte, version 5, run-length encoding and 8 bits a pixel.
    const guint8 head[] = {10, 5, 1, 8};
    std::copy(std::begin(head), std::end(head), file.begin());
    // Header words are little-endian: 15999 is 0x3E7F, stored as 7F 3E.
    auto word = [&file](size_t at, int value) {
      file[at] = static_cast<guint8>(value), file[at + 1] = static_cast<guint8>(value >> 8);
    };
    // The right and bottom edges are inclusive and the left and top stay 0, so a side of 16000 is
    // written as 15999.
    word(8, side - 1), word(10, side - 1), word(12, 300), word(14, 300);
    file[65] = 1;
    word(66, side), word(68, 1);
    // The byte 12 marks the palette, whose 256 entries are greys: i / 3 gives 0 0 0, 1 1 1, up to
    // 255 255 255.
    file.push_back(12);
    for (int i = 0; i < 768; ++i) file.push_back(static_cast<guint8>(i / 3));
    return file;
  };
  const struct {
    const char* name;
    Bytes data;
    // Used for both width and height, so the 33 x 17 picture asked for at 8 must come back as 8 x
    // 8, its proportions not kept.
    int asked;
    bool fullSizeLoads;
    bool askedLoads;
  } cases[] = {
      {"a header of 16000 x 16000", claiming(16000), 128, false, true},
      {"a header of 32000 x 32000: too large also reduced", claiming(32000), 128, false, false},
      {"a small picture", ReadFile(DataPath("ppmtopcx-8bit-33x17.pcx")), 8, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GError* error = nullptr;
    GdkPixbuf* full = LoadIncrementally(c.data, 4096, &error);
    EXPECT_EQ(full != nullptr, c.fullSizeLoads);
    if (full) g_object_unref(full);
    // Back to null before the next load, since GLib does not overwrite an error that is already
    // set.
    g_clear_error(&error);
    GdkPixbuf* asked = LoadIncrementally(c.data, 4096, &error, c.asked, c.asked);
    EXPECT_EQ(asked != nullptr, c.askedLoads) << (error ? error->message : "");
    g_clear_error(&error);
    if (!asked) continue;
    EXPECT_EQ(gdk_pixbuf_get_width(asked), c.asked);
    EXPECT_EQ(gdk_pixbuf_get_height(asked), c.asked);
    g_object_unref(asked);
  }
}

TEST(PixbufLoader, DamagedAndForeignInputsGiveErrors) {
  ASSERT_EQ(g_setup_failure, "");
  Bytes pcx = ReadFile(DataPath("ppmtopcx-8bit-33x17.pcx"));
  Bytes dcx = MakeDcx({pcx});
  Bytes text(2000, 'a');
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature followed by 292 zero bytes, so that the file is longer than a PCX header and is
  // not refused for its length.
  png.resize(300);
  struct Case {
    const char* name;
    Bytes data;
    int code;
    const char* message = nullptr;  // nullptr: any
  };
  // The DCX cut at 8 bytes keeps the magic number and the one page's offset, 12, but loses the
  // zero that ends the table.
  const Case cases[] = {
      {"nothing", {}, GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
      {"ends in its header", Bytes(pcx.begin(), pcx.begin() + 60), GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
       "not a PCX file (it holds 60 bytes, fewer than a header's 128; the filter answered 5309)"},
      {"no room for its end palette", Bytes(pcx.begin(), pcx.begin() + 300),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "damaged file: a read or seek failed (5309)"},
      {"a line of text",
       {'h', 'e', 'l', 'l', 'o', '\n'},
       GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
       "not a PCX file (its first byte is 0x68; the filter answered 5309)"},
      {"a header the filter does not read", ReadFile(DataPath("ppmtopcx-2bit-21x7.pcx")),
       GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
      {"DCX table without its end", Bytes(dcx.begin(), dcx.begin() + 8),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
      {"a PNG file", png, GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
      {"text", text, GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error may come from a write or from the close, depending on the chunk; code and message
    // must be the same either way.
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      GError* error = nullptr;
      GdkPixbuf* pixbuf = LoadIncrementally(c.data, chunk, &error);
      EXPECT_EQ(pixbuf, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
      EXPECT_EQ(error->code, c.code) << error->message;
      if (c.message) {
        EXPECT_STREQ(error->message, c.message);
      }
      g_error_free(error);
      if (pixbuf) g_object_unref(pixbuf);
    }
  }
}

}  // namespace

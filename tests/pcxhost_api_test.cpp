// The C API of libpcxhost.so as a host calls it: inputs from paths, memory and
// descriptors, DCX pages, the callbacks, the outputs, every error a host can meet,
// and calls from two threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcxhost.h"
#include "support/interop.h"
#include "support/pcx_builder.h"
#include "support/pcxhost_handles.h"

namespace {

namespace fs = std::filesystem;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

using pcxtest::Filter;
using pcxtest::Input;
using pcxtest::Options;
using pcxtest::Picture;

// pcxtest::EightBitRamp at 96 dots per inch.
Bytes EightBit(int width, int height, int seed = 0) {
  return pcxtest::EightBitRamp(width, height, seed, 96);
}

// The expected RGB of a pixel in the ramp that EightBit builds, worked out independently of the
// library. The index wraps modulo 256: x 36, y 22, seed 0 gives 252 + 242 = 494, so 238, and the
// colour is {238, 17, 130}, since 238 * 7 = 1666 wraps to 130. Red equals the index itself, so two
// different indices never share a colour. The formula must stay in step with the file builder's
// ramp.
std::array<uint8_t, 3> EightBitColour(int x, int y, int seed = 0) {
  BYTE i = BYTE(x * 7 + y * 11 + seed);
  return {i, BYTE(255 - i), BYTE(i * 7)};
}

// One metafile record without its size, which Metafile works out from the number of parameters.
// The parameters are 16-bit words in file order, which for these records is the reverse of the GDI
// call's argument order: height comes before width, and y before x.
struct MetaRecordWords {
  unsigned function;
  std::vector<unsigned> params;
};

// A metafile of `records` over 20 x 10 units; with a placeable header of no units
// per inch, or without.
Bytes Metafile(bool placeable, const std::vector<MetaRecordWords>& list) {
  Bytes records;
  // Metafiles are little-endian, so the low byte goes first: 0x061D is stored as 1D 06. Bits above
  // the low 16 are dropped, which is why 32-bit values are written as two calls.
  auto word = [&records](unsigned v) { records.insert(records.end(), {BYTE(v), BYTE(v >> 8)}); };
  for (const MetaRecordWords& r : list) {
    // A record's size counts 16-bit words and includes its own prefix: two words for the size and
    // one for the function. kBlackPatBlt has 6 parameters, so its size is 9.
    const unsigned words = 3 + static_cast<unsigned>(r.params.size());
    word(words & 0xFFFF), word(words >> 16), word(r.function);
    for (unsigned p : r.params) word(p);
  }
  // The end record: size 3, function 0, no parameters. It is added here, so callers must not put
  // one in their list, and it counts towards the total below.
  word(3), word(0), word(0);
  // The size field of the standard header is in words and covers that header's 9 words and all
  // records, but not a placeable header. With kBlackPatBlt alone it is 9 + 9 + 3 = 21; with the
  // text record of 7 words added it is 28.
  const unsigned total = 9 + static_cast<unsigned>(records.size() / 2);
  Bytes out;
  auto put = [&out](unsigned v) { out.insert(out.end(), {BYTE(v), BYTE(v >> 8)}); };
  if (placeable) {
    // The placeable header's ten words before its checksum: the key 0x9AC6CDD7 low word first, a
    // handle, the bounds left 0, top 0, right 20, bottom 10, then units per inch 0 and a reserved
    // double word. With the checksum it takes 11 words, or 22 bytes.
    const unsigned head[10] = {0xCDD7, 0x9AC6, 0, 0, 0, 20, 10, 0, 0, 0};
    unsigned sum = 0;
    // The checksum is the XOR of the ten words before it. Here 0xCDD7 ^ 0x9AC6 is 0x5711, and
    // folding in 20 and 10 gives 0x570F. It follows any change made to the bounds above, so it
    // needs no edit of its own.
    for (unsigned w : head) put(w), sum ^= w;
    put(sum);
  }
  // The standard header: memory type, header size 9 words, version 0x300, total size, no objects,
  // largest record, no members. The largest record is fixed at 9 words, the size of kBlackPatBlt;
  // the other records used in these tests take 7. A test that passes a longer record has to raise
  // this number.
  for (unsigned w : {1u, 9u, 0x300u, total & 0xFFFF, total >> 16, 0u, 9u, 0u, 0u}) put(w);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// The raster operation comes first, low word then high word (0x00000042, BLACKNESS), then height
// 10, width 20, y and x. Blackness needs no brush, so the metafile can do without any object
// records.
const MetaRecordWords kBlackPatBlt = {0x061D, {0x0042, 0x0000, 10, 20, 0, 0}};  // 20 x 10 at 0, 0

// One black PatBlt and a text record, which the player does not draw.
Bytes MetafileWithText(bool placeable) {
  // The text's parameters are its length, its characters padded to a whole word, then y and x. 'A'
  // as a word becomes the bytes 41 00, so the padding byte comes by itself.
  return Metafile(placeable, {kBlackPatBlt, {0x0521, {1, 'A', 0, 0}}});  // TextOut "A" at 0, 0
}

// A stream over bytes in memory, read in pieces of at most 1000 bytes; the cursor
// starts away from 0, as a stream already read from would be.
struct Stream {
  // The callbacks get a pointer to this struct as their context and share its cursor. Starting at
  // 17 makes a missing rewind visible: the reader would begin inside the header instead of at the
  // first byte. The struct and the bytes it points to must outlive the reads.
  const Bytes* bytes;
  size_t at = 17;
  int seeks = 0;
  // Zeros without end, for a stream longer than any input, when `bytes` is null.
  static ptrdiff_t Read(void* context, void* buffer, size_t size) {
    Stream& s = *static_cast<Stream*>(context);
    if (!s.bytes) {
      // One static block of 16 MiB serves each endless read, so the test does not allocate per
      // call. A request for more than that is answered short, and 0, which means the end of the
      // stream, is returned only if 0 bytes were asked for.
      static const Bytes zeros(1 << 24);
      size = std::min(size, zeros.size());
      std::memcpy(buffer, zeros.data(), size);
      return static_cast<ptrdiff_t>(size);
    }
    // The inner minimum keeps the unsigned subtraction from wrapping when the cursor lies past the
    // end. For 1500 bytes read from 0 with a large buffer the answers are 1000, 500 and then 0,
    // which ends the stream.
    size = std::min({size, size_t{1000}, s.bytes->size() - std::min(s.at, s.bytes->size())});
    if (size) std::memcpy(buffer, s.bytes->data() + s.at, size);
    s.at += size;
    return static_cast<ptrdiff_t>(size);
  }
  static int Seek(void* context, uint64_t offset) {
    Stream& s = *static_cast<Stream*>(context);
    // Counted so that a test can tell whether opening the stream rewound it. Any offset is
    // accepted, even one past the end; the next read then answers 0.
    ++s.seeks;
    s.at = static_cast<size_t>(offset);
    return 0;
  }
};

// The base of the API tests: a loaded filter, a set of options and a scratch folder, with helpers
// that turn bytes into inputs and inputs into pictures. The options last for the whole test, so a
// limit or callback set for one import also applies to later ones until it is set again. Members
// are destroyed in reverse order: options, then filter, then folder.
class ApiTest : public testing::Test {
 protected:
  // ASSERT leaves only SetUp, so a filter that fails to load ends the test before its body runs.
  // Calling SetUp again inside a test is supported: the resets replace both handles, and the new
  // options start from their defaults.
  void SetUp() override {
    pcx_filter* filter = nullptr;
    ASSERT_EQ(pcx_filter_open(PCX_MODULE_PATH, &filter), PCX_OK) << pcx_last_message();
    filter_.reset(filter);
    pcx_options* options = nullptr;
    ASSERT_EQ(pcx_options_new(&options), PCX_OK);
    options_.reset(options);
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    EXPECT_TRUE(interop::WriteBytes(path, bytes));
    return path.string();
  }

  // Many callers pass a temporary that is gone by the time the input is read, so the tests depend
  // on the library holding its own copy of the bytes once the open returns. EXPECT is used because
  // gtest's ASSERT macros cannot appear in a function that returns a value.
  Input Memory(const Bytes& bytes, const char* name = "memory") {
    pcx_input* input = nullptr;
    EXPECT_EQ(pcx_input_open_memory(bytes.data(), bytes.size(), name, &input), PCX_OK);
    return Input(input);
  }

  // The import's status; the picture in `picture` when there is one.
  int Import(pcx_input* input, size_t page, Picture* picture = nullptr) {
    // Starts as null, and a failed import must leave it so. That lets the code below hand it on
    // without looking at the status: after a failure the caller's picture becomes empty rather
    // than keeping the one from an earlier import.
    pcx_picture* out = nullptr;
    int status = pcx_import(filter_.get(), input, page, options_.get(), &out);
    if (status != PCX_OK) {
      EXPECT_EQ(out, nullptr);
    }
    // The caller takes over the picture if it gave a place for one, and whatever that place held
    // before is released, along with any pixel pointers taken from it. Callers that want only the
    // status have the picture freed here.
    if (picture)
      picture->reset(out);
    else
      pcx_picture_free(out);
    return status;
  }

  // Copies the whole pixel block, stride times height, so the result can outlive the picture. Row
  // padding would be copied too, which means that a caller comparing the size with width * 3 *
  // height also checks that rows are tightly packed. Without pixels the result is empty and the
  // failure is recorded.
  std::vector<uint8_t> Rgb(pcx_picture* picture) {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    EXPECT_EQ(pcx_picture_rgb(picture, &pixels, &stride), PCX_OK) << pcx_last_message();
    if (!pixels) return {};
    return {pixels, pixels + stride * pcx_picture_height(picture)};
  }

  // Declared first so that it is destroyed last, after the handles that may have been opened on
  // files inside it.
  interop::ScratchDir dir_;
  Filter filter_;
  Options options_;
};

// ---- Inputs and pictures -------------------------------------------------------
TEST_F(ApiTest, PathMemoryAndDescriptorInputsGiveTheSamePicture) {
  // A small odd-sized picture goes through five ways in, and the results are compared with the
  // formula and with each other. The width of 37 and height of 23 make row and column mix-ups
  // show.
  const Bytes file = EightBit(37, 23);
  const std::string path = Write("in.pcx", file);
  std::vector<Picture> pictures;
  for (const char* how : {"path", "memory", "descriptor", "path, host I/O", "stream"}) {
    SCOPED_TRACE(how);
    pcx_input* input = nullptr;
    std::string kind = how;
    int fd = kind == "descriptor" ? open(path.c_str(), O_RDONLY) : -1;
    Stream stream{&file};
    int opened = kind == "memory" ? pcx_input_open_memory(file.data(), file.size(), "m", &input)
                 : kind == "descriptor" ? pcx_input_open_fd(fd, nullptr, &input)
                 : kind == "stream"
                     ? pcx_input_open_stream(Stream::Read, Stream::Seek, &stream, nullptr, &input)
                     : pcx_input_open_file(path.c_str(), &input);
    // Exactly one seek: the open has to move the cursor back from 17 to the start, and it must not
    // need a second rewind. The check comes before the import, so it covers the open alone.
    if (kind == "stream") {
      EXPECT_EQ(stream.seeks, 1);
    }
    ASSERT_EQ(opened, PCX_OK);
    // The caller's descriptor is closed before the import, so the picture can only come out right
    // if the input no longer depends on it.
    if (fd >= 0) close(fd);
    Input owned(input);
    // The options are shared by all five rounds, so the flag is written each time. Setting it only
    // for the host I/O round would leave it on for the stream round that follows.
    pcx_options_set_host_io(options_.get(), kind == "path, host I/O");
    // A PCX input reports no pages although it holds a picture. It is imported as page 0; numbered
    // pages from 1 belong to DCX files.
    EXPECT_EQ(pcx_input_page_count(input), 0u);
    Picture picture;
    ASSERT_EQ(Import(input, 0, &picture), PCX_OK) << pcx_last_message();
    EXPECT_EQ(pcx_last_filter_result(), 0);
    EXPECT_STREQ(pcx_last_message(), "");
    EXPECT_EQ(pcx_picture_width(picture.get()), 37);
    EXPECT_EQ(pcx_picture_height(picture.get()), 23);
    EXPECT_EQ(pcx_picture_units_per_inch(picture.get()), 96u);
    EXPECT_STREQ(pcx_picture_colour_source(picture.get()), "256-colour palette at the end");
    EXPECT_STREQ(pcx_picture_warning(picture.get()), "");
    // The picture is kept while its input is freed at the end of the round. The comparisons after
    // the loop therefore also require that a picture does not need its input any more.
    pictures.push_back(std::move(picture));
  }
  const std::vector<uint8_t> rgb = Rgb(pictures[0].get());
  ASSERT_EQ(rgb.size(), 37u * 3 * 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      ASSERT_EQ(std::memcmp(&rgb[(y * 37 + x) * 3], EightBitColour(x, y).data(), 3), 0)
          << x << "," << y;
  for (const Picture& picture : pictures) EXPECT_EQ(Rgb(picture.get()), rgb);
}

TEST_F(ApiTest, MetafileBytesAndEveryOutputAgree) {
  Input input = Memory(EightBit(29, 11));
  Picture picture;
  ASSERT_EQ(Import(input.get(), 0, &picture), PCX_OK);
  // Copies the library's buffer and frees it with pcx_buffer_free, which is the release call these
  // tests pair with both pcx_picture_metafile and pcx_picture_encode.
  auto bytes = [&](unsigned flags) {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pcx_picture_metafile(picture.get(), flags, &data, &size), PCX_OK);
    Bytes out(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    pcx_buffer_free(data);
    return out;
  };
  auto encoded = [&](int format) {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pcx_picture_encode(picture.get(), format, options_.get(), &data, &size), PCX_OK)
        << pcx_last_message();
    Bytes out(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    pcx_buffer_free(data);
    return out;
  };
  const Bytes exact = bytes(0), placeable = bytes(PCX_METAFILE_PLACEABLE | PCX_METAFILE_PORTABLE);
  // 18 bytes is the 9-word standard header and 22 bytes the placeable header before it. Checking
  // the sizes first keeps the indexing and iterator ranges below inside the buffers.
  ASSERT_GE(exact.size(), 18u);
  EXPECT_EQ(exact[0], 1);  // a memory metafile's header
  ASSERT_GT(placeable.size(), 22u);
  EXPECT_EQ(Bytes(placeable.begin(), placeable.begin() + 4), (Bytes{0xD7, 0xCD, 0xC6, 0x9A}));
  // With the placeable flag alone, the bytes behind the 22-byte header must be the exact metafile
  // unchanged. The portable flag is left out here because the WMF output, compared next, is the
  // one that matches both flags together.
  const Bytes exactPlaceable = bytes(PCX_METAFILE_PLACEABLE);
  EXPECT_EQ(Bytes(exactPlaceable.begin() + 22, exactPlaceable.end()), exact);
  EXPECT_EQ(encoded(PCX_FORMAT_WMF), placeable);
  for (int format : {PCX_FORMAT_WMF, PCX_FORMAT_PNG, PCX_FORMAT_BMP, PCX_FORMAT_PPM,
                     PCX_FORMAT_TIFF, PCX_FORMAT_PDF}) {
    SCOPED_TRACE(format);
    const Bytes inMemory = encoded(format);
    // The name has no extension, so the format can only come from the argument. Each format
    // overwrites the same file, so a save that left the tail of a longer earlier file behind would
    // differ from the bytes encoded in memory.
    const std::string path = (dir_ / "out").string();
    ASSERT_EQ(pcx_picture_save(picture.get(), path.c_str(), format, options_.get()), PCX_OK);
    EXPECT_EQ(interop::ReadBytes(path), inMemory);
    const std::string fdPath = (dir_ / "fd").string();
    int fd = open(fdPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(pcx_picture_write_fd(picture.get(), fd, format, options_.get()), PCX_OK);
    close(fd);
    EXPECT_EQ(interop::ReadBytes(fdPath), inMemory);
  }
  const Bytes ppm = encoded(PCX_FORMAT_PPM);
  const std::string head = "P6\n29 11\n255\n";
  // The header text has 13 bytes and the samples 29 * 11 * 3 = 957, so 970 in all. The size is
  // settled first so that the comparison below starts at the first sample.
  ASSERT_EQ(ppm.size(), head.size() + 29 * 11 * 3);
  EXPECT_EQ(Bytes(ppm.begin() + head.size(), ppm.end()), Rgb(picture.get()));
}

// Pixels a query gave stay valid until the picture is freed, whatever the outputs
// played at other sizes or limits in between.
TEST_F(ApiTest, PixelsStayValidAcrossOutputsAtOtherSizes) {
  Input input = Memory(EightBit(12, 6));
  Picture picture;
  ASSERT_EQ(Import(input.get(), 0, &picture), PCX_OK);
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  ASSERT_EQ(pcx_picture_rgb(picture.get(), &pixels, &stride), PCX_OK);
  // Copies are taken as the reference, while the raw pointers are kept and read again after each
  // output. If an encode freed or reused the block, the content would differ or a memory checker
  // would report the read.
  const std::vector<uint8_t> before(pixels, pixels + stride * 6);
  const uint8_t *palette = nullptr, *indices = nullptr;
  int count = 0;
  size_t indexStride = 0;
  ASSERT_EQ(pcx_picture_indexed(picture.get(), &palette, &count, &indices, &indexStride), PCX_OK);
  const std::vector<uint8_t> indexed(indices, indices + indexStride * 6);
  // Twice the size, smaller, the picture's own size, and a size with another aspect ratio. The own
  // size comes after two others, so it also covers a return to the original size from a different
  // one.
  const std::pair<unsigned, unsigned> sizes[] = {{24, 12}, {5, 3}, {12, 6}, {7, 7}};
  for (auto [width, height] : sizes) {
    pcx_options_set_render_size(options_.get(), width, height);
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pcx_picture_encode(picture.get(), PCX_FORMAT_PNG, options_.get(), &data, &size),
              PCX_OK);
    pcx_buffer_free(data);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + stride * 6), before) << width;
    EXPECT_EQ(std::vector<uint8_t>(indices, indices + indexStride * 6), indexed) << width;
  }
  const uint8_t* again = nullptr;
  ASSERT_EQ(pcx_picture_rgb(picture.get(), &again, &stride), PCX_OK);
  // The pointer itself is compared, not just the pixels: a new query must give the block already
  // handed out, as earlier callers may still hold it.
  EXPECT_EQ(again, pixels);
}

TEST_F(ApiTest, IndexedPixelsHoldThePaletteOfAPictureOfFewColours) {
  Input few = Memory(EightBit(16, 2));
  Picture picture;
  ASSERT_EQ(Import(few.get(), 0, &picture), PCX_OK);
  const uint8_t *palette = nullptr, *indices = nullptr;
  int count = 0;
  size_t stride = 0;
  ASSERT_EQ(pcx_picture_indexed(picture.get(), &palette, &count, &indices, &stride), PCX_OK);
  // Row 0 uses indices 0, 7, up to 105 and row 1 the same plus 11. As 11 is not a multiple of 7
  // and the largest index is 116, nothing repeats or wraps, so the two rows give 32 distinct
  // colours.
  EXPECT_EQ(count, 32);  // 16 indices a row, rows 11 apart
  EXPECT_EQ(stride, 16u);
  const std::vector<uint8_t> rgb = Rgb(picture.get());
  for (size_t i = 0; i < 32; ++i)
    EXPECT_EQ(std::memcmp(palette + 3 * indices[i], &rgb[3 * i], 3), 0) << i;

  Input many = Memory(pcxtest::TrueColourGradient(40, 30));
  // This replaces the first picture, so the palette and index pointers taken from it are finished
  // with by now. The gradient's 1200 pixels hold more than 256 colours, and the indexed query must
  // refuse them rather than reduce them.
  ASSERT_EQ(Import(many.get(), 0, &picture), PCX_OK);
  EXPECT_EQ(pcx_picture_indexed(picture.get(), &palette, &count, &indices, &stride),
            PCX_ERR_FORMAT);
  EXPECT_NE(std::string(pcx_last_message()).find("more than 256 colours"), std::string::npos);
}

// The pixels of a picture not yet played come from the filter's bands; they must be
// the pixels that playing its metafile gives, index for index and colour for colour.
TEST_F(ApiTest, PixelsFromTheFiltersBandsAreThePlayedPixels) {
  struct Case {
    const char* file;
    int screenDepth;
    bool invert;
  };
  const Case cases[] = {
      {"ppmtopcx-8bit-33x17.pcx", 24, false},    {"ppmtopcx-1bit-37x13.pcx", 24, false},
      {"ppmtopcx-4planes-29x11.pcx", 24, false}, {"ppmtopcx-3planes-19x9.pcx", 24, false},
      {"ppmtopcx-24bit-31x19.pcx", 24, false},   {"ppmtopcx-24bit-few-27x15.pcx", 24, false},
      {"ppmtopcx-2planes-21x7.pcx", 24, false},  {"ppmtopcx-8bit-33x17.pcx", 8, false},
      {"ppmtopcx-8bit-33x17.pcx", 24, true},     {"ppmtopcx-24bit-243x70.pcx", 8, false},
  };
  struct Pixels {
    int indexed;
    std::vector<uint8_t> palette, indices, rgb;
  };
  // Collects what a picture offers in both forms, asking for the indexed one first. When a picture
  // has too many colours for a palette, both vectors stay empty and only the status records it, so
  // two such pictures still compare equal on those fields.
  auto take = [this](pcx_picture* picture) {
    Pixels p;
    const uint8_t *palette = nullptr, *indices = nullptr;
    int count = 0;
    size_t stride = 0;
    p.indexed = pcx_picture_indexed(picture, &palette, &count, &indices, &stride);
    if (p.indexed == PCX_OK) {
      p.palette.assign(palette, palette + 3 * count);
      p.indices.assign(indices, indices + stride * pcx_picture_height(picture));
    }
    p.rgb = Rgb(picture);
    return p;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.screenDepth) + " bits" +
                 (c.invert ? ", inverted" : ""));
    ASSERT_EQ(pcx_options_set_screen_depth(options_.get(), c.screenDepth), PCX_OK);
    ASSERT_EQ(pcx_options_set_invert(options_.get(), c.invert), PCX_OK);
    Input input = Memory(interop::ReadBytes(interop::DataFile(c.file)));
    Picture fromBands, played;
    ASSERT_EQ(Import(input.get(), 0, &fromBands), PCX_OK);
    // Two pictures from one input under the same options. Encoding the second to PPM makes it play
    // its metafile before its pixels are asked for, while the first is queried untouched, so the
    // two take different routes to the same pixels.
    ASSERT_EQ(Import(input.get(), 0, &played), PCX_OK);
    void* ppm = nullptr;
    size_t size = 0;
    ASSERT_EQ(pcx_picture_encode(played.get(), PCX_FORMAT_PPM, nullptr, &ppm, &size), PCX_OK);
    pcx_buffer_free(ppm);
    const Pixels a = take(fromBands.get());
    const Pixels b = take(played.get());
    EXPECT_EQ(a.indexed, b.indexed);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.rgb, b.rgb);
    // A save after the pixels were taken leaves them where they were.
    const uint8_t* before = nullptr;
    size_t stride = 0;
    ASSERT_EQ(pcx_picture_rgb(fromBands.get(), &before, &stride), PCX_OK);
    ASSERT_EQ(pcx_picture_encode(fromBands.get(), PCX_FORMAT_PPM, nullptr, &ppm, &size), PCX_OK);
    pcx_buffer_free(ppm);
    const uint8_t* after = nullptr;
    ASSERT_EQ(pcx_picture_rgb(fromBands.get(), &after, &stride), PCX_OK);
    EXPECT_EQ(before, after);
    EXPECT_EQ(std::vector<uint8_t>(after, after + a.rgb.size()), a.rgb);
  }
}

// The colour source of each kind of table the filter builds: the depth and version
// of the header, the palette at the end, and the screen's depth.
TEST_F(ApiTest, TheColourSourceNamesTheTableTheFilterBuilt) {
  // Each row changes as little as possible from a neighbour. With version 5 and 8 bits, marker 12
  // selects the palette at the end but marker 0 does not; version 2 ignores it even with marker
  // 12; version 3 uses neither it nor the header's palette.
  const struct {
    BYTE version, planes, planeBits;
    int marker;  // of a palette at the end; -1: none
    int screenDepth;
    const char* source;
  } cases[] = {
      {5, 3, 8, -1, 24, "24-bit colour"},
      {5, 3, 8, -1, 8, "24-bit colour, reduced to a palette"},
      {5, 1, 8, 12, 24, "256-colour palette at the end"},
      {5, 1, 8, 12, 8, "256-colour palette at the end"},
      {5, 1, 8, 0, 24, "header palette"},
      {2, 1, 8, 12, 24, "header palette"},
      {5, 4, 1, 12, 24, "header palette"},
      {3, 4, 1, -1, 24, "fixed colour table"},
      {3, 1, 8, 12, 24, "fixed colour table"},
      {5, 1, 1, -1, 24, "fixed colour table"},
      {4, 1, 1, -1, 24, "header palette"},
      {5, 3, 1, -1, 24, "fixed 8 colours"},
      {5, 3, 1, -1, 8, "fixed 8 colours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + ", " + std::to_string(c.planes) + " x " +
                 std::to_string(c.planeBits) + " bits, screen " + std::to_string(c.screenDepth));
    // Every case is a 4 x 2 picture, so exactly two lines are added. The line length is taken from
    // the builder because it depends on the number of planes and bits being tried.
    PcxBuilder builder(pcxtest::Layout(c.version, c.planes, c.planeBits, 4, 2));
    builder.Line(Bytes(builder.LineLength(), 1)).Line(Bytes(builder.LineLength(), 2));
    if (c.marker >= 0) builder.Palette(BYTE(c.marker), Bytes(30, 9));
    pcx_options_set_screen_depth(options_.get(), c.screenDepth);
    Input input = Memory(builder.Build());
    Picture picture;
    ASSERT_EQ(Import(input.get(), 0, &picture), PCX_OK) << pcx_last_message();
    EXPECT_STREQ(pcx_picture_colour_source(picture.get()), c.source);
  }
}

TEST_F(ApiTest, DcxPagesHaveRangesAndShareOneWorkBudget) {
  const Bytes first = EightBit(20, 10), second = EightBit(30, 5, 3);
  Bytes dcx = pcxtest::DcxFile({first, second, first});
  // The table counts from 0 and the pages from 1, so entry 2 belongs to page 3. Pages 1 and 2 stay
  // intact, which lets the test tell a damaged page from a damaged file.
  pcxtest::SetDcxOffset(&dcx, 2, 999999);
  Input input = Memory(dcx, "fax.dcx");
  ASSERT_EQ(pcx_input_page_count(input.get()), 3u);
  uint64_t offset = 0, size = 0;
  ASSERT_EQ(pcx_input_page_range(input.get(), 2, &offset, &size), PCX_OK);
  EXPECT_EQ(offset, pcxtest::DcxOffset(dcx, 1));
  // To the end of the file: the page whose bytes follow has a bad offset.
  EXPECT_EQ(size, dcx.size() - offset);
  // The range fails, yet the offset is still reported, so a host can show where the table pointed.
  // The page also still counts and has a name; only page 4, which is not in the table, has none.
  EXPECT_EQ(pcx_input_page_range(input.get(), 3, &offset, &size), PCX_ERR_PAGE);
  EXPECT_EQ(offset, 999999u);
  EXPECT_STREQ(pcx_last_message(), ("its offset 999999 is past the end of the file (" +
                                    std::to_string(dcx.size()) + " bytes)")
                                       .c_str());
  ASSERT_EQ(pcx_input_page_range(input.get(), 0, &offset, &size), PCX_OK);
  EXPECT_EQ(size, dcx.size());
  EXPECT_STREQ(pcx_input_page_name(input.get(), 0), "fax.dcx");
  EXPECT_STREQ(pcx_input_page_name(input.get(), 3), "fax.dcx: page 3");
  EXPECT_EQ(pcx_input_page_name(input.get(), 4), nullptr);
  Bytes head(4);
  size_t got = 0;
  // The read offset is relative to the page, not to the file: offset 0 of page 2 gives the first
  // bytes of the second PCX file.
  ASSERT_EQ(pcx_input_read(input.get(), 2, 0, head.data(), head.size(), &got), PCX_OK);
  EXPECT_EQ(head, Bytes(second.begin(), second.begin() + 4));

  Picture picture;
  ASSERT_EQ(Import(input.get(), 2, &picture), PCX_OK) << pcx_last_message();
  EXPECT_EQ(pcx_picture_width(picture.get()), 30);
  // Seed 3 makes the first pixel's red 3, where page 1 would give 0, so this shows that page 2's
  // data was decoded and not just its header read.
  EXPECT_EQ(Rgb(picture.get())[0], EightBitColour(0, 0, 3)[0]);
  // A budget of one page of 20 x 10 bytes, taken by page 1: page 2 finds too little left.
  Input fresh = Memory(dcx, "fax.dcx");
  // Page 1 needs 20 * 10 = 200 units, the whole budget, and passes. Page 2 would need 30 * 5 =
  // 150, less than the budget by itself, so its failure shows that the pages draw on one shared
  // amount.
  pcx_options_set_work_budget(options_.get(), 200);
  EXPECT_EQ(Import(fresh.get(), 1), PCX_OK) << pcx_last_message();
  EXPECT_EQ(Import(fresh.get(), 2), PCX_ERR_BUDGET);
  EXPECT_NE(std::string(pcx_last_message()).find("the 0 left of the file's work budget of 200"),
            std::string::npos)
      << pcx_last_message();
  // A budget belongs to one pass over the pages: going back to page 1 begins another,
  // and each import of a PCX input has all of it.
  EXPECT_EQ(Import(fresh.get(), 1), PCX_OK) << pcx_last_message();
  Input single = Memory(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Import(single.get(), 0), PCX_OK) << i;
}

// What is not a regular file is read up to the input limit, not to the end of the
// memory: here a stream of zeros without end.
TEST_F(ApiTest, AnInputThatIsNoFileEndsAtTheInputLimit) {
  // Null bytes select the endless zeros. No seek function is given either, so the open has to
  // manage without one, and it has to give up by itself, since the stream never reports an end.
  Stream endless{nullptr};
  pcx_input* input = nullptr;
  EXPECT_EQ(pcx_input_open_stream(Stream::Read, nullptr, &endless, "zeros", &input),
            PCX_ERR_TOO_LARGE);
  EXPECT_EQ(input, nullptr);
  EXPECT_STREQ(pcx_last_message(),
               ("too large for a PCX or DCX file: more than the input limit of " +
                std::to_string(PCX_INPUT_LIMIT) + " bytes")
                   .c_str());
}

TEST_F(ApiTest, AnInputSaysWhatKindItIs) {
  Bytes damaged = pcxtest::DcxFile({EightBit(4, 2)});
  // Six bytes hold the 4-byte DCX signature and half of the first page offset. The file is still
  // recognised as DCX, but its table cannot be read, so it counts no pages.
  damaged.resize(6);
  const struct {
    const char* name;
    Bytes bytes;
    int kind;
    size_t pages;
  } cases[] = {
      {"PCX", EightBit(4, 2), PCX_INPUT_PCX, 0},
      {"DCX", pcxtest::DcxFile({EightBit(4, 2), EightBit(3, 3)}), PCX_INPUT_DCX, 2},
      {"DCX with a damaged table", damaged, PCX_INPUT_DAMAGED_DCX, 0},
      {"other", Bytes(300, 'x'), PCX_INPUT_OTHER, 0},
      {"empty", {}, PCX_INPUT_OTHER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input input = Memory(c.bytes);
    EXPECT_EQ(pcx_input_kind(input.get()), c.kind);
    EXPECT_EQ(pcx_input_page_count(input.get()), c.pages);
  }
  EXPECT_EQ(pcx_input_kind(nullptr), 0);
}

// Programs name their outputs by the extensions the library gives and tell a path's
// format from them: each must name its format back.
TEST(ApiFormats, EachFormatsExtensionNamesItBack) {
  for (int format : {PCX_FORMAT_WMF, PCX_FORMAT_PNG, PCX_FORMAT_BMP, PCX_FORMAT_PPM,
                     PCX_FORMAT_TIFF, PCX_FORMAT_PDF}) {
    SCOPED_TRACE(format);
    const char* extension = pcx_format_extension(format);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(pcx_format_from_name(extension), format);
    // The extension is returned without its dot, and both the bare extension and a file name that
    // ends in it must lead back to the format.
    EXPECT_EQ(pcx_format_from_name(("x." + std::string(extension)).c_str()), format);
    // The formats said to hold pages are those a page set can be opened in.
    pcx_pageset* set = nullptr;
    // Opening alone decides whether a format can hold several pages. Where it is refused the set
    // stays null, which pcx_pageset_discard accepts; where it succeeds, discarding ends the set
    // without a page being written.
    const int opened = pcx_pageset_open("never-written", format, nullptr, &set);
    EXPECT_EQ(opened == PCX_OK, pcx_format_holds_pages(format) == 1) << pcx_last_message();
    pcx_pageset_discard(set);
  }
  EXPECT_EQ(pcx_format_extension(PCX_FORMAT_AUTO), nullptr);
  // The dot belongs to the folder's name. The last path component has no extension, so no format
  // may be read out of this path.
  EXPECT_EQ(pcx_format_from_name("dir.png/x"), PCX_FORMAT_AUTO);
}

// What the program shows of an input and a picture comes from the library: the
// header as stored, the metafile's records by kind, the module's version resource.
TEST_F(ApiTest, TheHeaderRecordsAndVersionResourceAreFieldsOfTheApi) {
  const Bytes withPalette = EightBit(20, 10), noPalette = pcxtest::TrueColourGradient(5, 3);
  const Bytes dcx = pcxtest::DcxFile({noPalette, withPalette});
  struct Case {
    const char* name;
    Bytes bytes;
    size_t page;
    int status;
    int marker;
  };
  // The marker is sought 769 bytes before the end, one marker byte and 256 colours of three bytes.
  // The 5 x 3 picture's file is too short to have one. In the DCX file the palette belongs to page
  // 2, so the place has to be counted from the page. The 127-byte case is one byte short of a
  // header.
  const Case cases[] = {
      {"palette at the end", withPalette, 0, PCX_OK, 12},
      {"shorter than a palette", noPalette, 0, PCX_OK, -1},
      {"a DCX page", dcx, 2, PCX_OK, 12},
      {"shorter than a header", Bytes(withPalette.begin(), withPalette.begin() + 127), 0,
       PCX_ERR_NOT_PCX, -1},
      {"not a PCX file", Bytes(200, 'x'), 0, PCX_ERR_NOT_PCX, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input input = Memory(c.bytes);
    pcx_header header{};
    ASSERT_EQ(pcx_input_header(input.get(), c.page, &header), c.status);
    if (c.status != PCX_OK) continue;
    EXPECT_EQ(header.manufacturer, 10);
    EXPECT_EQ(header.version, 5);
    EXPECT_EQ(header.end_palette_marker, c.marker);
  }
  Input eight = Memory(withPalette);
  pcx_header header{};
  ASSERT_EQ(pcx_input_header(eight.get(), 0, &header), PCX_OK);
  // The header keeps the last column and row, not the size: 20 x 10 is stored as 19 and 9. The
  // metafile bounds checked further down are exclusive on the right and bottom, so they show 20
  // and 10.
  EXPECT_EQ(std::vector<int>({header.bits_per_plane, header.planes, header.x_max, header.y_max,
                              header.h_dpi, header.bytes_per_line}),
            std::vector<int>({8, 1, 19, 9, 96, 20}));

  Picture picture;
  ASSERT_EQ(Import(eight.get(), 0, &picture), PCX_OK);
  int bounds[4];
  ASSERT_EQ(pcx_picture_bounds(picture.get(), &bounds[0], &bounds[1], &bounds[2], &bounds[3]),
            PCX_OK);
  EXPECT_EQ(std::vector<int>(bounds, bounds + 4), std::vector<int>({0, 0, 20, 10}));
  const size_t count = pcx_picture_record_count(picture.get());
  ASSERT_GT(count, 1u);
  std::map<unsigned, int> kinds;
  // Declared outside the loop on purpose: after the last round it still holds the last record,
  // which the check for the end record relies on.
  pcx_record record;
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(pcx_picture_record(picture.get(), i, &record), PCX_OK);
    ++kinds[record.function];
    if (record.function == PCX_RECORD_STRETCHDIB) {
      EXPECT_EQ(record.bits_per_pixel, 8);
      EXPECT_STREQ(record.rop_name, "SRCCOPY");
      EXPECT_GT(record.rows, 0);
    }
  }
  EXPECT_EQ(record.function, 0u);  // the end record, last
  EXPECT_GE(kinds[PCX_RECORD_STRETCHDIB], 1);
  // The count is one past the last valid index, so this is the first index that must be refused.
  EXPECT_EQ(pcx_picture_record(picture.get(), count, &record), PCX_ERR_ARGUMENT);

  EXPECT_STREQ(pcx_filter_module_name(filter_.get()), "PCX");
  EXPECT_NE(std::string(pcx_filter_description(filter_.get())), "");
  pcx_fixed_version fixed;
  ASSERT_EQ(pcx_filter_fixed_version(filter_.get(), &fixed), PCX_OK);
  EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
  const char *table, *key, *value;
  std::map<std::string, std::string> texts;
  // The entries have no count to ask for, so the loop runs until an index is refused. The map
  // keeps one text per key; if a key appeared in more than one table, the later one would stand.
  for (size_t i = 0; pcx_filter_version_entry(filter_.get(), i, &table, &key, &value) == PCX_OK;
       ++i)
    texts[key] = value;
  EXPECT_EQ(texts["InternalName"], pcx_filter_version_text(filter_.get(), "InternalName"));
  unsigned language = 0, codePage = 0;
  ASSERT_EQ(pcx_filter_translation(filter_.get(), 0, &language, &codePage), PCX_OK);
  EXPECT_EQ(codePage, 1252u);
}

TEST_F(ApiTest, AMetafileFromElsewhereRendersAndNamesWhatItCannotDraw) {
  for (bool placeable : {true, false}) {
    SCOPED_TRACE(placeable ? "placeable" : "plain");
    const Bytes bytes = MetafileWithText(placeable);
    pcx_picture* out = nullptr;
    ASSERT_EQ(pcx_picture_from_metafile(bytes.data(), bytes.size(), nullptr, &out), PCX_OK)
        << pcx_last_message();
    Picture picture(out);
    EXPECT_EQ(pcx_picture_width(picture.get()), 20);
    EXPECT_EQ(pcx_picture_height(picture.get()), 10);
    EXPECT_STREQ(pcx_picture_warning(picture.get()), "not drawn: 1 text record");
    std::vector<uint8_t> rgb = Rgb(picture.get());
    // The black rectangle covers all 20 x 10 pixels, so the set of sample values is just 0. Any
    // white, from a rectangle placed or scaled wrongly, would add a second value. The text record
    // must only lead to the warning.
    EXPECT_EQ(std::set<uint8_t>(rgb.begin(), rgb.end()), std::set<uint8_t>{0});
  }
  // Rendered at 40 x 20: scaled, the resolution taken with it.
  const Bytes bytes = MetafileWithText(true);
  pcx_picture* out = nullptr;
  ASSERT_EQ(pcx_picture_from_metafile(bytes.data(), bytes.size(), nullptr, &out), PCX_OK);
  Picture picture(out);
  pcx_options_set_render_size(options_.get(), 40, 20);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(pcx_picture_encode(picture.get(), PCX_FORMAT_PPM, options_.get(), &data, &size), 0);
  EXPECT_EQ(std::string(static_cast<char*>(data), 9), "P6\n40 20\n");
  pcx_buffer_free(data);
}

// The viewport halved in width: honoured with a placeable header and without, so
// that a metafile and its rewrite behind a placeable header draw alike.
TEST_F(ApiTest, AMetafileFromElsewhereKeepsItsExtentsWithOrWithoutAPlaceableHeader) {
  // The parameters are the y denominator and numerator, then those for x: y is scaled by 1/1 and x
  // by 1/2. The 20 units of the rectangle then cover 10 pixels.
  const MetaRecordWords halveViewportWidth = {0x0412, {1, 1, 2, 1}};  // ScaleViewportExt
  for (bool placeable : {true, false}) {
    SCOPED_TRACE(placeable ? "placeable" : "plain");
    const Bytes bytes = Metafile(placeable, {halveViewportWidth, kBlackPatBlt});
    pcx_picture* out = nullptr;
    ASSERT_EQ(pcx_picture_from_metafile(bytes.data(), bytes.size(), nullptr, &out), PCX_OK)
        << pcx_last_message();
    Picture picture(out);
    std::vector<uint8_t> rgb = Rgb(picture.get());
    ASSERT_EQ(rgb.size(), 20u * 10 * 3);
    // Samples row 5 on both sides of the edge at x 10 and at both ends. The index is that of the
    // red sample: for x 9 it is 3 * (5 * 20 + 9) = 327. The picture keeps its width of 20, so the
    // right half has to be blank and not missing.
    for (int x : {0, 9, 10, 19}) EXPECT_EQ(rgb[3 * (5 * 20 + x)], x < 10 ? 0 : 255) << "x " << x;
  }
}

// ---- Callbacks ------------------------------------------------------------------
struct ProgressLog {
  std::vector<int> values;
  int cancelAt = -1;  // the call that answers "cancel", from 0; -1: none
};

int LogProgress(void* context, int percent) {
  auto* log = static_cast<ProgressLog*>(context);
  log->values.push_back(percent);
  // The value just added has index size - 1, so cancelAt 0 cancels on the first call. With
  // cancelAt -1 the comparison never holds, as the index is at least 0. A nonzero answer asks the
  // library to cancel.
  return static_cast<int>(log->values.size()) - 1 == log->cancelAt;
}

TEST_F(ApiTest, TheProgressCallbackSeesTheBarAndCancelsThroughTheFiltersDialog) {
  Input input = Memory(EightBit(640, 60));
  for (int cancelAt : {-1, 0, 4}) {
    SCOPED_TRACE("cancel at call " + std::to_string(cancelAt));
    ProgressLog log;
    log.cancelAt = cancelAt;
    // The options keep a pointer to this round's log. Each round sets its own before importing,
    // and no import follows the loop, so the pointer is not used after its log is gone.
    pcx_options_set_progress(options_.get(), LogProgress, &log);
    int status = Import(input.get(), 0);
    if (cancelAt < 0) {
      EXPECT_EQ(status, PCX_OK);
      EXPECT_EQ(log.values, (std::vector<int>{1, 2, 3, 4, 22, 41, 60, 79, 99}));
      continue;
    }
    EXPECT_EQ(status, PCX_ERR_CANCELLED);
    EXPECT_EQ(pcx_last_filter_result(), 5310);
    EXPECT_STREQ(pcx_last_message(), "cancelled (5310)");
    // The click lands at the next poll; the report after it ends the import.
    EXPECT_LE(log.values.size(), static_cast<size_t>(cancelAt) + 2);
  }
}

void CollectLine(void* context, const char* line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

struct Boxes {
  std::vector<std::string> texts;
  int answer = 1;
};

int AnswerBox(void* context, const char* text, const char*, unsigned) {
  auto* boxes = static_cast<Boxes*>(context);
  boxes->texts.push_back(text);
  return boxes->answer;
}

TEST_F(ApiTest, TraceAndMessageBoxesReachTheirCallbacks) {
  const Bytes file = EightBit(33, 17);
  Input input = Memory(file);
  std::vector<std::string> lines;
  pcx_options_set_trace(options_.get(), CollectLine, &lines);
  ASSERT_EQ(Import(input.get(), 0), PCX_OK);
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "io 1 0 0 -> 1"), 1);
  auto lastIO = std::find_if(lines.rbegin(), lines.rend(),
                             [](const std::string& line) { return line.starts_with("io "); });
  ASSERT_NE(lastIO, lines.rend());
  EXPECT_EQ(*lastIO, "io 1024 1 0 -> 0");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("msg ") && line.find(" 1054 ") != std::string::npos &&
           line.find("block:") != std::string::npos;
  }));

  // The colour reduction out of memory shows a box; the callback answers it.
  Input colour = Memory(pcxtest::TrueColourGradient(31, 19));
  pcx_options_set_screen_depth(options_.get(), 8);
  Boxes boxes;
  pcx_options_set_message_box(options_.get(), AnswerBox, &boxes);
  // Which allocation belongs to the colour reduction is not known here, so the loop fails the
  // first, the second and so on until a box appears. Failures that show no box are passed over.
  // The limit of 300 stops the search if there is none.
  for (int n = 1; n < 300 && boxes.texts.empty(); ++n) {
    // Empties the trace so that the count of box lines below covers only this import.
    lines.clear();
    setenv("PCXFILTER_FAIL_ALLOCATION", std::to_string(n).c_str(), 1);
    int status = Import(colour.get(), 0);
    // Unset straight after the import, before any check, so that the injected failure cannot reach
    // a later import in this process.
    unsetenv("PCXFILTER_FAIL_ALLOCATION");
    if (boxes.texts.empty()) continue;
    EXPECT_EQ(status, PCX_ERR_FILTER);
    EXPECT_EQ(pcx_last_filter_result(), 5311);
    EXPECT_TRUE(boxes.texts[0].starts_with("Not enough memory")) << boxes.texts[0];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "box " + boxes.texts[0]), 1);
  }
  EXPECT_EQ(boxes.texts.size(), 1u) << "no allocation that fails shows a box";
}

// ---- Errors ---------------------------------------------------------------------
// A filter result the case leaves as the call before it left it.
constexpr int kNotAnImport = 1;

class ApiErrors;

// One row of the failure table. The call gets the fixture and returns a status; the loop in the
// test then compares the status, the filter result and the message. std::function needs only the
// class's name here, which is why ApiErrors is declared ahead of its definition.
struct ErrorCase {
  const char* name;
  std::function<int(ApiErrors&)> call;
  int status;
  int filterResult;     // PCX_NO_FILTER_RESULT: the filter was not called
  std::string message;  // found in pcx_last_message()
};

// Opens the fixture's helpers to the table's lambdas. They receive an ApiErrors reference, and
// protected members of ApiTest cannot be reached through a base-class reference even from the
// test's own class, hence the using declarations in the public part.
class ApiErrors : public ApiTest {
 public:
  int ImportBytes(const Bytes& bytes) {
    Input input = Memory(bytes);
    return Import(input.get(), 0);
  }
  int ImportPage(const Bytes& bytes, size_t page) {
    Input input = Memory(bytes);
    return Import(input.get(), page);
  }
  pcx_options* options() { return options_.get(); }
  pcx_filter* filter() { return filter_.get(); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  using ApiTest::Import;
  using ApiTest::Memory;
  using ApiTest::SetUp;
  using ApiTest::Write;
};

// The file cut short by the host while the filter reads it.
int CutTheFile(void* path, int) {
  // A successful truncate gives 0, which lets the import go on and run into the shortened file. If
  // truncate fails, the answer is 1 and the import is cancelled, so the case fails on its status
  // instead of passing without having been tried.
  return truncate(static_cast<const char*>(path), 10) != 0;
}

TEST_F(ApiErrors, EveryFailureHasItsStatusAndMessage) {
  const Bytes good = EightBit(37, 23);
  pcxtest::PcxHeaderFields notPcx = pcxtest::Layout(5, 1, 8, 4, 4);
  notPcx.manufacturer = 0;
  Bytes damagedDcx = pcxtest::DcxFile({good});
  damagedDcx.resize(6);
  // The header promises 243 * 70 * 3 = 51030 bytes of pixels, but only 200 follow. As 0x11 is
  // below 0xC0, each is a literal, so the data ends within the first line.
  const Bytes cut = PcxBuilder(pcxtest::Layout(5, 3, 8, 243, 70)).Raw(Bytes(200, 0x11)).Build();
  // Cases about outputs first import a small picture. If that fails, its status is returned and
  // shows up as the wrong one for the case. Since the import succeeds otherwise, the filter result
  // these cases expect is 0, left by that import.
  auto withPicture = [](ApiErrors& t, const std::function<int(pcx_picture*)>& use) {
    Input input = t.Memory(EightBit(8, 8));
    Picture picture;
    int status = t.Import(input.get(), 0, &picture);
    return status != PCX_OK ? status : use(picture.get());
  };
  const ErrorCase cases[] = {
      {"a missing module",
       [](ApiErrors&) {
         // Starts from a non-null value so that the check below proves the failed open cleared it.
         // The pointer is never followed.
         pcx_filter* filter = reinterpret_cast<pcx_filter*>(1);
         int status = pcx_filter_open("/nonexistent/libpcx.so", &filter);
         EXPECT_EQ(filter, nullptr);
         return status;
       },
       PCX_ERR_MODULE, kNotAnImport,
       "/nonexistent/libpcx.so: cannot load the filter module (error 2: file not found)"},
      {"a path that does not exist",
       [](ApiErrors& t) {
         pcx_picture* out = nullptr;
         return pcx_import_file(t.filter(), "/nonexistent/a.pcx", nullptr, &out);
       },
       PCX_ERR_OPEN, PCX_NO_FILTER_RESULT, "cannot open: No such file or directory"},
      {"a folder",
       [](ApiErrors& t) {
         pcx_picture* out = nullptr;
         return pcx_import_file(t.filter(), t.Path("").c_str(), nullptr, &out);
       },
       PCX_ERR_OPEN, PCX_NO_FILTER_RESULT, "cannot open: is a directory"},
      {"not a PCX file (5301)",
       [&](ApiErrors& t) { return t.ImportBytes(PcxBuilder(notPcx).Raw(Bytes(64, 0)).Build()); },
       PCX_ERR_NOT_PCX, 5301, "not a PCX picture this filter reads (5301)"},
      {"a header cut short (5309)",
       [&](ApiErrors& t) { return t.ImportBytes(Bytes(good.begin(), good.begin() + 60)); },
       PCX_ERR_NOT_PCX, 5309,
       "not a PCX file (it holds 60 bytes, fewer than a header's 128; the filter "
       "answered 5309)"},
      {"text shorter than a header (5309)",
       [&](ApiErrors& t) {
         // Six bytes, like the 60-byte case too short for a header, but here the first byte is not
         // the PCX manufacturer byte 10. The message therefore names that byte, 0x68 or 'h',
         // rather than the length.
         return t.ImportBytes(Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
       },
       PCX_ERR_NOT_PCX, 5309, "not a PCX file (its first byte is 0x68; the filter answered 5309)"},
      {"a palette cut short (5309)",
       [&](ApiErrors& t) { return t.ImportBytes(Bytes(good.begin(), good.begin() + 400)); },
       PCX_ERR_FILTER, 5309, "damaged file: a read or seek failed (5309)"},
      {"more pixels than the limit",
       [&](ApiErrors& t) {
         pcx_options_set_max_pixels(t.options(), 100);
         return t.ImportBytes(good);
       },
       PCX_ERR_TOO_LARGE, PCX_NO_FILTER_RESULT,
       "the picture of 37 x 23 pixels is larger than the pixel limit of 100"},
      {"more work than the budget",
       [&](ApiErrors& t) {
         pcx_options_set_work_budget(t.options(), 100);
         return t.ImportBytes(good);
       },
       PCX_ERR_BUDGET, PCX_NO_FILTER_RESULT, "decoding it takes "},
      {"a file cut short, strictly",
       [&](ApiErrors& t) {
         // Strictness turns missing picture data into an error. The filter itself still succeeds
         // by filling in the rest, which is why the filter result of this case is 0 and the status
         // comes from the library.
         pcx_options_set_strict(t.options(), 1);
         return t.ImportBytes(cut);
       },
       PCX_ERR_TRUNCATED, 0, "the file ends before the picture does"},
      {"a damaged DCX table", [&](ApiErrors& t) { return t.ImportPage(damagedDcx, 1); },
       PCX_ERR_DCX, PCX_NO_FILTER_RESULT, "damaged DCX file: the file ends inside"},
      {"page 2 of a DCX file of one",
       [&](ApiErrors& t) { return t.ImportPage(pcxtest::DcxFile({good}), 2); }, PCX_ERR_PAGE,
       PCX_NO_FILTER_RESULT, "has no page 2 (1 page)"},
      {"page 0 of a DCX file",
       [&](ApiErrors& t) { return t.ImportPage(pcxtest::DcxFile({good}), 0); }, PCX_ERR_PAGE,
       PCX_NO_FILTER_RESULT, "is a DCX file: its pages are 1 to 1"},
      {"page 1 of a PCX file", [&](ApiErrors& t) { return t.ImportPage(good, 1); }, PCX_ERR_PAGE,
       PCX_NO_FILTER_RESULT, "is a PCX file, a single page: it has no page 1"},
      {"a cancel from the progress callback",
       [&](ApiErrors& t) {
         pcx_options_set_progress(
             t.options(), [](void*, int) { return 1; }, nullptr);
         return t.ImportBytes(good);
       },
       PCX_ERR_CANCELLED, 5310, "cancelled (5310)"},
      {"a timeout",
       [&](ApiErrors& t) {
         pcx_options_set_timeout(t.options(), 1e-9);
         return t.ImportBytes(good);
       },
       PCX_ERR_TIMEOUT, 5310, "cancelled when the timeout of 1e-09 seconds passed (5310)"},
      {"a file that changes while it is read",
       [&](ApiErrors& t) {
         // Static because the options hold a pointer to its characters and outlive this lambda;
         // they are replaced only when the next case calls SetUp. The file has to be a real one on
         // disk, as the callback cuts it by its path.
         static std::string path;
         path = t.Write("changing.pcx", good);
         pcx_options_set_progress(t.options(), CutTheFile, path.data());
         pcx_picture* out = nullptr;
         return pcx_import_file(t.filter(), path.c_str(), t.options(), &out);
       },
       PCX_ERR_CHANGED, 5309, "the file changed while it was read"},
      {"bytes that are not a metafile",
       [&](ApiErrors&) {
         pcx_picture* out = nullptr;
         return pcx_picture_from_metafile(good.data(), good.size(), nullptr, &out);
       },
       PCX_ERR_METAFILE, kNotAnImport, "not a Windows metafile"},
      {"a resolution to render a metafile of no units per inch at",
       [&](ApiErrors& t) {
         const Bytes bytes = MetafileWithText(false);
         pcx_picture* out = nullptr;
         // Opening the metafile succeeds. The failure comes later, from asking for 300 dots per
         // inch when there are no units per inch to convert from.
         EXPECT_EQ(pcx_picture_from_metafile(bytes.data(), bytes.size(), nullptr, &out), PCX_OK);
         Picture picture(out);
         pcx_options_set_render_dpi(t.options(), 300);
         return pcx_picture_save(picture.get(), t.Path("x.png").c_str(), 0, t.options());
       },
       PCX_ERR_RENDER, kNotAnImport, "has no units per inch"},
      {"an output of no known format",
       [&](ApiErrors& t) {
         return withPicture(t, [&](pcx_picture* p) {
           return pcx_picture_save(p, t.Path("x.gif").c_str(), PCX_FORMAT_AUTO, nullptr);
         });
       },
       PCX_ERR_FORMAT, 0, "cannot tell the format"},
      {"an output in a folder that does not exist",
       [&](ApiErrors& t) {
         return withPicture(t, [&](pcx_picture* p) {
           return pcx_picture_save(p, "/nonexistent/x.png", PCX_FORMAT_AUTO, nullptr);
         });
       },
       PCX_ERR_WRITE, 0, "cannot create: No such file or directory"},
      {"a page set with no page",
       [&](ApiErrors& t) {
         pcx_pageset* set = nullptr;
         // An empty set opens without complaint, and the error is due at the close. The format is
         // taken from the name's extension, since 0 is passed for it.
         EXPECT_EQ(pcx_pageset_open(t.Path("x.pdf").c_str(), 0, nullptr, &set), PCX_OK);
         return pcx_pageset_close(set);
       },
       PCX_ERR_WRITE, kNotAnImport, "not written: no page could be imported"},
      {"a page set that is not TIFF or PDF",
       [&](ApiErrors& t) {
         pcx_pageset* set = nullptr;
         return pcx_pageset_open(t.Path("x.png").c_str(), 0, nullptr, &set);
       },
       PCX_ERR_FORMAT, kNotAnImport, "a page set is a TIFF or PDF file"},
      {"a null place for the picture",
       [](ApiErrors& t) { return pcx_import_file(t.filter(), "a.pcx", nullptr, nullptr); },
       PCX_ERR_ARGUMENT, PCX_NO_FILTER_RESULT, "no place for the picture"},
      {"an input given as a picture",
       [&](ApiErrors& t) {
         // A live handle of the wrong type, cast on purpose: the library has to recognise what the
         // pointer refers to and refuse it instead of treating an input as a picture.
         Input input = t.Memory(good);
         return pcx_picture_save(reinterpret_cast<pcx_picture*>(input.get()), "x.png", 0, nullptr);
       },
       PCX_ERR_ARGUMENT, kNotAnImport, "not a picture"},
      {"a reduction of 3", [](ApiErrors& t) { return pcx_options_set_reduce(t.options(), 3); },
       PCX_ERR_ARGUMENT, kNotAnImport, "the reduction is 1, 2, 4 or 8"},
      {"interactive preferences without a terminal",
       [](ApiErrors& t) {
         pcx_options_set_interactive_prefs(t.options(), 1);
         return pcx_filter_prepare(t.filter(), t.options());
       },
       PCX_ERR_ARGUMENT, kNotAnImport, "the preferences dialog needs a terminal"},
  };
  std::set<std::string> texts;
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new filter and new options, so that a pixel limit, budget, timeout or
    // callback set by one case does not decide the result of the next.
    SetUp();
    int status = c.call(*this);
    EXPECT_EQ(status, c.status) << pcx_last_message();
    // The cause alone: no input or output named before it, no option of a program.
    EXPECT_EQ(std::string(pcx_last_message()).rfind(c.message, 0), 0u) << pcx_last_message();
    EXPECT_EQ(std::string(pcx_last_message()).find("--"), std::string::npos) << pcx_last_message();
    if (c.filterResult != kNotAnImport) {
      EXPECT_EQ(pcx_last_filter_result(), c.filterResult);
    }
    texts.insert(pcx_strerror(status));
  }
  // Each status its own text; a status the library does not know has one too.
  for (int status = PCX_OK; status <= PCX_ERR_RENDER; ++status) texts.insert(pcx_strerror(status));
  // A set drops duplicates, so the size matches only if each status from 0 to PCX_ERR_RENDER has a
  // text of its own and the cases returned nothing outside that range. A status added after
  // PCX_ERR_RENDER needs both bounds moved.
  EXPECT_EQ(texts.size(), static_cast<size_t>(PCX_ERR_RENDER) + 1);
  EXPECT_STREQ(pcx_strerror(999), "unknown status");
}

TEST_F(ApiErrors, MemoryFailuresGiveTheFiltersCodes) {
  Input input = Memory(pcxtest::TrueColourGradient(31, 19));
  pcx_options_set_screen_depth(options_.get(), 8);
  Boxes boxes;  // answered here, so nothing is written to standard error
  pcx_options_set_message_box(options_.get(), AnswerBox, &boxes);
  std::set<int> seen;
  for (const char* variable : {"PCXFILTER_FAIL_ALLOCATION", "PCXFILTER_FAIL_LOCK"}) {
    // The number of allocations or locks in an import is not known, so n grows until 40 imports in
    // a row succeed, which is taken to mean that n has passed the last one. A single success
    // proves little, because the filter can survive some failures; any failed import starts the
    // count again.
    for (int n = 1, picturesInARow = 0; picturesInARow < 40; ++n) {
      SCOPED_TRACE(std::string(variable) + "=" + std::to_string(n));
      setenv(variable, std::to_string(n).c_str(), 1);
      int status = Import(input.get(), 0);
      unsetenv(variable);
      picturesInARow = status == PCX_OK ? picturesInARow + 1 : 0;
      if (status == PCX_OK) continue;
      int code = pcx_last_filter_result();
      seen.insert(code);
      EXPECT_NE(std::string(pcx_last_message())
                    .find(std::string("(").append(std::to_string(code)).append(")")),
                std::string::npos)
          << pcx_last_message();
    }
  }
  // The three codes that must have turned up over both variables together. Others may occur too;
  // each of them has already been checked to appear in parentheses in its message.
  for (int code : {-1, 5311, 5315}) EXPECT_EQ(seen.count(code), 1u) << code;
}

// ---- The module, the version, threads, ownership ---------------------------------
// A module cut short would be mapped past its end and fault inside the loader; it is
// refused, as is a file that is no shared object of this machine.
TEST(ApiModule, ADamagedModuleIsRefusedBeforeItIsLoaded) {
  const Bytes module = interop::ReadBytes(PCX_MODULE_PATH);
  ASSERT_GT(module.size(), 4096u);
  // 64 bytes is exactly the ELF header of a 64-bit object. With one bit of the machine field
  // changed, the same bytes must be refused for the machine, while the unchanged header is refused
  // for its missing program headers, so the machine has to be checked first.
  Bytes otherMachine(module.begin(), module.begin() + 64);
  otherMachine[18] ^= 0x40;  // e_machine
  const struct {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"empty", {}, "not a shared object"},
      {"text", Bytes(300, 'x'), "not a shared object"},
      {"its ELF header alone", Bytes(module.begin(), module.begin() + 64), "program headers"},
      {"cut after its program headers", Bytes(module.begin(), module.begin() + 1024), "segment"},
      {"cut in its code", Bytes(module.begin(), module.begin() + 20000), "segment"},
      {"another machine's", otherMachine, "another machine"},
  };
  interop::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "libpcx.so").string();
    ASSERT_TRUE(interop::WriteBytes(path, c.bytes));
    pcx_filter* filter = nullptr;
    EXPECT_EQ(pcx_filter_open(path.c_str(), &filter), PCX_ERR_MODULE);
    EXPECT_EQ(filter, nullptr);
    EXPECT_NE(std::string(pcx_last_message()).find(c.says), std::string::npos)
        << pcx_last_message();
  }
}

TEST(ApiModule, TheDefaultModuleIsFoundAndTheEnvironmentNamesAnother) {
  pcx_filter* filter = nullptr;
  ASSERT_EQ(pcx_filter_open(nullptr, &filter), PCX_OK) << pcx_last_message();
  EXPECT_TRUE(std::string(pcx_filter_path(filter)).ends_with("/libpcx.so"));
  EXPECT_STREQ(pcx_filter_version_text(filter, "InternalName"), "PCX");
  EXPECT_EQ(pcx_filter_version_text(filter, "NoSuchKey"), nullptr);
  pcx_filter_close(filter);
  // The variable counts only because the path is null. The message must start with the path it
  // names, which shows that this module was tried and not the default one.
  setenv("PCXFILTER_MODULE", "/nonexistent/other.so", 1);
  EXPECT_EQ(pcx_filter_open(nullptr, &filter), PCX_ERR_MODULE);
  unsetenv("PCXFILTER_MODULE");
  EXPECT_TRUE(std::string(pcx_last_message()).starts_with("/nonexistent/other.so: "));

  const std::string version = pcx_version();
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
  // The number packs the three parts in decimal, so 1.2.3 becomes 10203. Minor and patch must stay
  // below 100 for the order of versions to hold.
  EXPECT_EQ(pcx_version_number(), major * 10000 + minor * 100 + patch);
}

// The TIFF and PDF writers and the libraries they link are mapped only once a page
// set is written (each test runs in a process of its own).
TEST_F(ApiTest, ThePageWritersAreMappedOnlyWhenATiffOrPdfIsWritten) {
  // Looks for the library names in the process's own memory map, so it sees what is loaded at that
  // moment, however it came to be loaded.
  auto mapped = [] {
    std::set<std::string> found;
    std::ifstream in("/proc/self/maps");
    const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"libpcxpages", "libtiff", "libqpdf", "libgnutls"})
      if (maps.find(name) != std::string::npos) found.insert(name);
    return found;
  };
  EXPECT_EQ(mapped(), std::set<std::string>{});
  Input input = Memory(EightBit(8, 4));
  Picture picture;
  ASSERT_EQ(Import(input.get(), 0, &picture), PCX_OK);
  // TIFF has to be last: once it is written the libraries are mapped, and the check that nothing
  // is mapped would then fail for any format after it.
  for (int format :
       {PCX_FORMAT_WMF, PCX_FORMAT_PNG, PCX_FORMAT_BMP, PCX_FORMAT_PPM, PCX_FORMAT_TIFF}) {
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pcx_picture_encode(picture.get(), format, options_.get(), &data, &size), PCX_OK);
    pcx_buffer_free(data);
    if (format != PCX_FORMAT_TIFF) {
      EXPECT_EQ(mapped(), std::set<std::string>{}) << format;
    }
  }
  // Writing a TIFF brings in the PDF side's libraries as well, because both writers sit in
  // libpcxpages. That is why all four names are expected although no PDF was written.
  EXPECT_EQ(mapped(), (std::set<std::string>{"libpcxpages", "libtiff", "libqpdf", "libgnutls"}));
}

TEST_F(ApiTest, TwoThreadsAtOnceGetTheirOwnPicturesAndMessages) {
  // The threads count mismatches instead of using assertions, and the main thread checks the total
  // after both have joined. Each wrong pixel adds one, so a large number points to mixed-up pixels
  // and a small one to a status or message.
  std::atomic<int> wrong{0};
  // Both threads use the one filter of the fixture, with no options, while inputs and pictures are
  // their own. The seeds 0 and 100 shift every index by 100, so a pixel taken from the other
  // thread's picture cannot match.
  auto work = [&](int seed) {
    const Bytes file = EightBit(50, 40, seed);
    const Bytes broken(file.begin(), file.begin() + 60);
    for (int round = 0; round < 20; ++round) {
      pcx_input* input = nullptr;
      pcx_input_open_memory(file.data(), file.size(), nullptr, &input);
      pcx_picture* picture = nullptr;
      if (pcx_import(filter_.get(), input, 0, nullptr, &picture) != PCX_OK) ++wrong;
      const uint8_t* pixels = nullptr;
      size_t stride = 0;
      if (!picture || pcx_picture_rgb(picture, &pixels, &stride) != PCX_OK) {
        ++wrong;
      } else {
        for (int y = 0; y < 40; ++y)
          for (int x = 0; x < 50; ++x)
            if (std::memcmp(pixels + y * stride + 3 * x, EightBitColour(x, y, seed).data(), 3))
              ++wrong;
      }
      pcx_picture_free(picture);
      pcx_input_free(input);
      // A failure of this thread is this thread's message, whatever the other does.
      pcx_input_open_memory(broken.data(), broken.size(), "broken", &input);
      // The message is read directly after the failing call on the same thread, while the other
      // thread may be importing or failing too. If the last message were shared, its text could be
      // replaced or emptied in between.
      if (pcx_import(filter_.get(), input, 0, nullptr, &picture) != PCX_ERR_NOT_PCX ||
          std::string(pcx_last_message()) !=
              "not a PCX file (it holds 60 bytes, fewer than a header's 128; the filter "
              "answered 5309)")
        ++wrong;
      pcx_input_free(input);
    }
  };
  std::thread a(work, 0), b(work, 100);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ApiTest, FreeFunctionsTakeNullAndAFreedPictureIsCaughtBySanitizers) {
  pcx_picture_free(nullptr);
  pcx_input_free(nullptr);
  pcx_options_free(nullptr);
  pcx_filter_close(nullptr);
  pcx_pageset_discard(nullptr);
  pcx_buffer_free(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  Input input = Memory(EightBit(8, 8));
  // The double free runs in a child process, which is expected to die with a report that mentions
  // AddressSanitizer, so the test process goes on. The picture is imported inside the block and
  // belongs to the child alone.
  EXPECT_DEATH(
      {
        pcx_picture* picture = nullptr;
        pcx_import(filter_.get(), input.get(), 0, nullptr, &picture);
        pcx_picture_free(picture);
        pcx_picture_free(picture);
      },
      "AddressSanitizer");
#else
  // Reached after the null frees above have run, so those are exercised in this build too, even
  // though the test is reported as skipped.
  GTEST_SKIP() << "a picture freed twice is caught in the AddressSanitizer build";
#endif
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "pcx/pcx.h"
#include "support/pcx_builder.h"
#include "support/stage_fixture.h"

namespace pcxtest {
namespace {

constexpr BYTE kGuard = 0xEE;

// A fixture whose header has been read, so decoding starts at offset 128.
struct Decoder {
  Decoder(const Bytes& file, Source source) : f(file, source) {
    EXPECT_TRUE(f.ready());
    EXPECT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
    if (f.host()) f.host()->ClearCalls();
  }

  // The next `count` lines, each checked to be written in full and not one byte more.
  std::vector<Bytes> Lines(size_t count) {
    const size_t length = size_t{f.block().header.planes} * f.block().header.bytesPerLine;
    std::vector<Bytes> lines;
    for (size_t n = 0; n < count; ++n) {
      Bytes out(length + 8, kGuard);
      EXPECT_EQ(ReadPCXLine(f.block(), out.data()), 0);
      for (size_t i = length; i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "line " << n << " written past its end";
      out.resize(length);
      lines.push_back(std::move(out));
    }
    return lines;
  }

  size_t Reads() {
    size_t n = 0;
    for (const HostCall& c : f.host()->calls()) n += c.op == HIO_READ;
    return n;
  }

  StageFixture f;
};

// A header of one 8-bit plane with the given bytesPerLine, as version 4 so that no
// trailing palette is looked for.
PcxHeaderFields LineOf(WORD bytesPerLine, BYTE encoding = 1) {
  PcxHeaderFields h = Layout(4, 1, 8, 1, 1);
  h.bytesPerLine = bytesPerLine;
  h.encoding = encoding;
  return h;
}

Bytes Concat(const std::vector<Bytes>& lines) {
  Bytes out;
  for (const Bytes& l : lines) out.insert(out.end(), l.begin(), l.end());
  return out;
}

TEST(ReadPCXLine, RunsAndLiterals) {
  struct Case {
    const char* name;
    PcxHeaderFields header;
    Bytes stream;
    Bytes expected;  // the lines asked for, one after the other
  };
  const Case cases[] = {
      {"run then literal", LineOf(4), {0xC3, 0xAA, 0x05}, {0xAA, 0xAA, 0xAA, 0x05}},
      {"run clipped at the line end, the next line starts after it",
       LineOf(4),
       {0xC6, 0x11, 0x22, 0x33, 0x44, 0x55},
       {0x11, 0x11, 0x11, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"count 0 consumes its data byte",
       LineOf(4),
       {0xC0, 0x7F, 0x33, 0x44, 0x55, 0x66},
       {0x33, 0x44, 0x55, 0x66}},
      {"a byte of 192 or more arrives as a run of one",
       LineOf(4),
       {0xC1, 0xC5, 0xC1, 0xFF, 0xC1, 0xC0, 0xBF},
       {0xC5, 0xFF, 0xC0, 0xBF}},
      {"run of 63",
       LineOf(64),
       {0xFF, 0x01, 0x02},
       [] {
         Bytes b(63, 0x01);
         b.push_back(0x02);
         return b;
       }()},
      {"one run across three planes", Layout(4, 3, 1, 16, 1), {0xC6, 0x00}, Bytes(6, 0x00)},
      {"runs carry from one plane into the next",
       Layout(4, 3, 1, 16, 1),
       {0xC3, 0xAA, 0xC3, 0xBB},
       {0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB}},
      {"the data ends: the rest is 0xFF filler",
       LineOf(4),
       {0x01, 0x02},
       {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"the data ends after a count byte", LineOf(4), {0x01, 0xC2}, {0x01, 0xFF, 0xFF, 0xFF}},
      {"no data at all", LineOf(2), {}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"uncompressed: bytes as they stand",
       LineOf(4, 0),
       {0xC3, 0xAA, 0xC0, 0x05, 0xFF, 0x00, 0x01, 0x02},
       {0xC3, 0xAA, 0xC0, 0x05, 0xFF, 0x00, 0x01, 0x02}},
      {"uncompressed: the filler after the end",
       LineOf(4, 0),
       {0xC3, 0x01, 0x02},
       {0xC3, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    for (Source source : {Source::Files, Source::HostIO}) {
      SCOPED_TRACE(std::string(c.name) + " through " + SourceName(source));
      Decoder d(PcxBuilder(c.header).Raw(c.stream).Build(), source);
      size_t length = size_t{c.header.planes} * c.header.bytesPerLine;
      ASSERT_EQ(c.expected.size() % length, 0u);
      EXPECT_EQ(Concat(d.Lines(c.expected.size() / length)), c.expected);
    }
  }
}

TEST(ReadPCXLine, FirstLineRefillsAtOnceAndAFullBlockServesManyLines) {
  // 1024 lines of 4 literal bytes fill exactly one block: no second read.
  Bytes stream(4096);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<BYTE>(i % 191);
  Decoder d(PcxBuilder(LineOf(4)).Raw(stream).Raw({0x42}).Build(), Source::HostIO);
  EXPECT_EQ(d.Reads(), 0u);
  std::vector<Bytes> lines = d.Lines(1024);
  EXPECT_EQ(Concat(lines), stream);
  ASSERT_EQ(d.f.host()->calls().size(), 1u) << d.f.host()->Describe();
  EXPECT_EQ(d.f.host()->calls()[0].value, 4096);
  EXPECT_EQ(d.f.host()->calls()[0].buffer, d.f.block().inBuf);
  EXPECT_EQ(d.f.block().inLeft, 0);
  EXPECT_EQ(d.Lines(1)[0], (Bytes{0x42, 0xFF, 0xFF, 0xFF}));
}

TEST(ReadPCXLine, CountByteAtTheEndOfABlockTakesItsDataFromTheNext) {
  // 4095 literals, then the count byte as the block's last byte.
  Bytes stream(4095, 0x01);
  for (Source source : {Source::Files, Source::HostIO}) {
    SCOPED_TRACE(SourceName(source));
    Decoder d(PcxBuilder(LineOf(4)).Raw(stream).Raw({0xC4, 0x77, 0x05, 0x06, 0x07, 0x08}).Build(),
              source);
    std::vector<Bytes> lines = d.Lines(1025);
    EXPECT_EQ(lines[1022], (Bytes{0x01, 0x01, 0x01, 0x01}));
    EXPECT_EQ(lines[1023], (Bytes{0x01, 0x01, 0x01, 0x77}));
    EXPECT_EQ(lines[1024], (Bytes{0x05, 0x06, 0x07, 0x08}));
  }
}

// A picture whose lines mix long runs, short runs, literals and bytes above 191.
std::vector<Bytes> MixedLines(size_t count, size_t length) {
  std::vector<Bytes> lines;
  uint32_t state = 12345;
  for (size_t n = 0; n < count; ++n) {
    Bytes line;
    while (line.size() < length) {
      state = state * 1103515245u + 12345u;
      BYTE value = static_cast<BYTE>(state >> 16);
      size_t run = (state >> 8) % 4 == 0 ? (state >> 24) % 100 + 1 : 1;
      line.insert(line.end(), std::min(run, length - line.size()), value);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(ReadPCXLine, ShortAndOverstatedHostReadsGiveTheSameLines) {
  const BYTE encodings[] = {1, 0};
  for (BYTE encoding : encodings) {
    PcxHeaderFields h = Layout(2, 3, 8, 301, 200);  // odd width, padded planes
    h.encoding = encoding;
    std::vector<Bytes> lines = MixedLines(200, 3 * h.bytesPerLine);
    Bytes file = PcxBuilder(h).Lines(lines).Build();
    ASSERT_GT(file.size(), 3 * 4096u);

    struct Host {
      const char* name;
      std::function<LONG(int, LONG)> deliver;
      LONG overReport;
    };
    const Host hosts[] = {
        {"full blocks", nullptr, 0},
        {"one byte at a time", [](int, LONG) { return 1; }, 0},
        {"varying short counts", [](int i, LONG) { return LONG{1} + (i * 977) % 4096; }, 0},
        {"4095 then 1", [](int i, LONG) { return i % 2 ? 1 : 4095; }, 0},
        {"full blocks reported as more than asked", nullptr, 5000},
        {"full blocks reported as 2^31 - 1", nullptr, 0x7FFFFFFF - 4096},
    };
    for (const Host& host : hosts) {
      SCOPED_TRACE(std::string(host.name) + (encoding ? ", run-length" : ", uncompressed"));
      Decoder d(file, Source::HostIO);
      d.f.host()->deliver = host.deliver;
      d.f.host()->overReport = host.overReport;
      EXPECT_EQ(d.Lines(lines.size()), lines);
      // A host that overstates its counts at the end is believed up to 4096 bytes.
      if (host.overReport == 0) {
        EXPECT_EQ(d.Lines(1)[0], Bytes(lines[0].size(), 0xFF));
      }
    }
  }
}

TEST(ReadPCXLine, UncompressedFileGivesTheLinesOfItsRunLengthTwin) {
  struct Layouts {
    const char* name;
    BYTE version, planes, planeBits;
    int width, padding;
  };
  const Layouts layouts[] = {
      {"1 bit", 5, 1, 1, 37, 2},
      {"4 bits", 5, 1, 4, 19, 0},
      {"8 bits", 4, 1, 8, 250, 6},
      {"two planes of 8 bits", 4, 2, 8, 33, 0},
      {"4 planes of 1 bit", 3, 4, 1, 70, 1},
      {"24 bits", 5, 3, 8, 1000, 0},
  };
  for (const Layouts& l : layouts) {
    SCOPED_TRACE(l.name);
    PcxHeaderFields rle = Layout(l.version, l.planes, l.planeBits, l.width, 12, l.padding);
    PcxHeaderFields raw = rle;
    raw.encoding = 0;
    std::vector<Bytes> lines = MixedLines(12, PcxBuilder(rle).LineLength());
    Bytes palette(768, 0x3C);
    Decoder a(PcxBuilder(rle).Lines(lines).Palette(12, palette).Build(), Source::Files);
    Decoder b(PcxBuilder(raw).Lines(lines).Palette(12, palette).Build(), Source::Files);
    // Two planes come out as two rows of one plane each.
    size_t rows = lines.size() * (l.planes == 2 ? 2 : 1);
    Bytes fromRuns = Concat(a.Lines(rows));
    EXPECT_EQ(fromRuns, Concat(lines));
    EXPECT_EQ(Concat(b.Lines(rows)), fromRuns);
  }
}

// The whole lines of `stream` decoded one byte at a time as the run-length code
// defines them.
std::vector<Bytes> DecodeByteByByte(const Bytes& stream, size_t length) {
  std::vector<Bytes> lines;
  for (size_t at = 0;;) {
    Bytes line;
    while (line.size() < length) {
      if (at + 2 > stream.size()) return lines;
      BYTE c = stream[at++];
      if (c < 0xC0) {
        line.push_back(c);
        continue;
      }
      BYTE d = stream[at++];
      for (size_t k = 0; k < (c & 0x3Fu) && line.size() < length; ++k) line.push_back(d);
    }
    lines.push_back(std::move(line));
  }
}

TEST(ReadPCXLine, RandomStreamsMatchAByteByByteDecoderAtEveryLineLength) {
  // Random bytes, of which a quarter are counts (runs often pass a line's end, some
  // counts are 0, rows of count-like bytes are common), or one in twenty, as in a
  // photograph. The lengths lie around the room the decoder needs to store literals
  // and runs in whole words and whole windows of input.
  struct Stream {
    const char* name;
    unsigned countsInHundred;
  };
  const Stream streams[] = {{"a quarter counts", 25}, {"few counts", 5}};
  const WORD lengths[] = {1,  2,  7,   8,   9,   63,  64,  71,   72,
                          73, 80, 127, 128, 129, 130, 300, 1000, 4000};
  for (const Stream& kind : streams) {
    uint32_t state = 99;
    Bytes stream(3 * 4096);
    for (BYTE& b : stream) {
      state = state * 1103515245u + 12345u;
      BYTE value = static_cast<BYTE>(state >> 16);
      b = (state >> 8) % 100 < kind.countsInHundred ? value | 0xC0 : value % 0xC0;
    }
    for (WORD length : lengths) {
      const std::vector<Bytes> expected = DecodeByteByByte(stream, length);
      const Bytes file = PcxBuilder(LineOf(length)).Raw(stream).Build();
      for (bool shortReads : {false, true}) {
        SCOPED_TRACE(std::string(kind.name) + ", length " + std::to_string(length) +
                     (shortReads ? ", short reads" : ""));
        Decoder d(file, Source::HostIO);
        if (shortReads)
          d.f.host()->deliver = [](int i, LONG) { return LONG{1} + (i * 977) % 4096; };
        EXPECT_EQ(d.Lines(expected.size()), expected);
      }
    }
  }
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(PCX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The red, green and blue planes of each row of a binary PPM of 8-bit samples.
std::vector<Bytes> PlanesOfPpm(const Bytes& ppm, int width, int height) {
  const std::string head =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + head.size()), head);
  std::vector<Bytes> rows;
  for (int y = 0; y < height; ++y) {
    Bytes row(3 * width);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[c * width + x] = ppm[head.size() + 3 * (y * width + x) + c];
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(ReadPCXLine, IndependentWriterUncompressedAndRunLengthTwins) {
  const std::vector<Bytes> expected = PlanesOfPpm(ReadFile("src/rgb-31x19.ppm"), 31, 19);
  const char* files[] = {"graphicsmagick-24bit-31x19.pcx",
                         "graphicsmagick-24bit-uncompressed-31x19.pcx"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    Decoder d(ReadFile(name), Source::Files);
    ASSERT_EQ(d.f.block().header.bytesPerLine, 31);
    EXPECT_EQ(d.Lines(19), expected);
  }
}

TEST(ReadPCXLine, FailedReadsGiveTheFiller) {
  struct Case {
    const char* name;
    LONG answer;
  };
  const Case cases[] = {{"fails", -1}, {"negative", -5}, {"nothing read", 0}};
  Bytes file = PcxBuilder(LineOf(4)).Raw({0x01, 0x02, 0x03, 0x04}).Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(file, Source::HostIO);
    d.f.host()->answer = [&](const HostCall&) -> std::optional<LONG> { return c.answer; };
    EXPECT_EQ(Concat(d.Lines(3)), Bytes(12, 0xFF));
  }
}

// A host that reports full blocks it never writes: the bytes it claims read as the
// filler, not as the stale runs of count 0 (which write nothing) of the block before.
TEST(ReadPCXLine, BytesAHostClaimsButNeverWritesAreTheFiller) {
  Bytes emptyRuns;
  for (int i = 0; i < 2048; ++i) emptyRuns.insert(emptyRuns.end(), {0xC0, 0x00});
  Decoder d(PcxBuilder(LineOf(4)).Raw(emptyRuns).Build(), Source::HostIO);
  int reads = 0;
  d.f.host()->answer = [&](const HostCall& call) -> std::optional<LONG> {
    if (call.op != HIO_READ || ++reads == 1) return std::nullopt;
    return 4096;
  };
  EXPECT_EQ(d.Lines(2), (std::vector<Bytes>(2, Bytes(4, 0xFF))));
}

TEST(ReadPCXLine, LreadErrorIsAFailureNotACount) {
  // _lread on a handle that is not open answers HFILE_ERROR, 0xFFFF as a count.
  Decoder d(PcxBuilder(LineOf(4)).Raw({0x01, 0x02, 0x03, 0x04}).Build(), Source::Files);
  WORD open = d.f.fileSpec().handle;
  d.f.fileSpec().handle = static_cast<WORD>(open + 1);
  std::fill(std::begin(d.f.block().inBuf), std::end(d.f.block().inBuf), BYTE{0x05});
  EXPECT_EQ(d.Lines(2), (std::vector<Bytes>(2, Bytes(4, 0xFF))));
  d.f.fileSpec().handle = open;
}

TEST(ReadPCXLine, ColorReductionRewindStartsAgainFromTheFirstLine) {
  std::vector<Bytes> lines = MixedLines(40, 200);
  Bytes file = PcxBuilder(LineOf(200)).Lines(lines).Build();
  for (Source source : {Source::Files, Source::HostIO}) {
    SCOPED_TRACE(SourceName(source));
    Decoder d(file, source);
    EXPECT_EQ(d.Lines(25), std::vector<Bytes>(lines.begin(), lines.begin() + 25));
    ASSERT_EQ(SeekSourceSet(d.f.block(), 128), 128);
    d.f.block().inLeft = 0;
    EXPECT_EQ(d.Lines(lines.size()), lines);
  }
}

}  // namespace
}  // namespace pcxtest

// Bad files: every fixture cut short at every offset (spread offsets for the larger
// ones) and with random bytes changed, and a header sweep over the edge values of
// every field. No file may crash the filter, hang it, or leave anything alive; each
// ends with one of the filter's result codes and a metafile only on success.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "support/robust_cases.h"

namespace pcxtest {
namespace {

struct Fixture {
  std::string name;
  Bytes file;
};

void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.name;
}

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> fixtures;
  std::set<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(PCX_TEST_DATA_DIR))
    if (entry.path().extension() == ".pcx") paths.insert(entry.path());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    fixtures.push_back({path.stem().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
  }
  for (RobustCase& c : RobustCases()) fixtures.push_back({c.name, std::move(c.file)});
  return fixtures;
}

std::string TestName(const testing::TestParamInfo<Fixture>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Every offset of a small file; of a larger one the header's edges, 200 offsets spread
// over the rest, and the edges of a trailing palette.
std::vector<size_t> CutOffsets(size_t size) {
  if (size <= 400) {
    std::vector<size_t> all(size);
    for (size_t k = 0; k < size; ++k) all[k] = k;
    return all;
  }
  std::set<size_t> offsets = {0, 1, 64, 127, 128, 129, 130};
  for (size_t k = 0; k < 200; ++k) offsets.insert(130 + (size - 131) * k / 199);
  for (size_t k = size - 772; k <= size - 766; ++k) offsets.insert(k);
  offsets.erase(size);
  return {offsets.begin(), offsets.end()};
}

// The options a bad file is imported with: the screen, the reduction and the source
// change from one run to the next, so that each path meets bad data.
ImportScript Options(size_t run) {
  static const int depths[] = {24, 8, 4, 16};
  static const LONG reductions[] = {0, MAKELONG(2, 1), 0, MAKELONG(8, 1), MAKELONG(4, 1)};
  ImportScript script;
  script.screenDepth = depths[run % 4];
  script.reduction = reductions[run % 5];
  script.source = run % 3 ? Source::HostIO : Source::Files;
  return script;
}

class BadFile : public testing::TestWithParam<Fixture> {};

TEST_P(BadFile, CutAtEachOffset) {
  const Bytes& file = GetParam().file;
  for (size_t cut : CutOffsets(file.size())) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ImportScript script = Options(cut);
    ImportOutcome out = RunScriptedImport(Bytes(file.begin(), file.begin() + cut), script);
    ExpectSoundEnd(out, script);
    if (cut < 128) {
      EXPECT_EQ(out.result, FILTER_BAD_FILE_DATA);
    } else {
      EXPECT_TRUE(out.result == 0 || out.result == FILTER_BAD_FILE_DATA ||
                  out.result == FILTER_NOT_MY_FILE)
          << out.result;
    }
  }
}

TEST_P(BadFile, RandomBytesChanged) {
  const Bytes& file = GetParam().file;
  std::mt19937 random(20240611);
  for (size_t run = 0; run < 40; ++run) {
    Bytes bad = file;
    std::string changed;
    for (int k = 1 + static_cast<int>(random() % 6); k > 0; --k) {
      size_t at = run % 2 ? random() % std::min<size_t>(bad.size(), 128) : random() % bad.size();
      bad[at] = static_cast<BYTE>(random());
      changed.append(" ").append(std::to_string(at)).append("=").append(std::to_string(bad[at]));
    }
    SCOPED_TRACE("bytes changed:" + changed);
    ImportScript script = Options(run);
    ExpectSoundEnd(RunScriptedImport(bad, script), script);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadFile, testing::ValuesIn(Fixtures()), TestName);

// ---- Header sweep -------------------------------------------------------------------

struct HeaderField {
  const char* name;
  size_t offset;
  size_t width;  // 1 or 2 bytes
};

const HeaderField kHeaderFields[] = {
    {"manufacturer", 0, 1},  {"version", 1, 1},      {"encoding", 2, 1},  {"planeBits", 3, 1},
    {"xMin", 4, 2},          {"yMin", 6, 2},         {"xMax", 8, 2},      {"yMax", 10, 2},
    {"hDpi", 12, 2},         {"vDpi", 14, 2},        {"reserved", 64, 1}, {"planes", 65, 1},
    {"bytesPerLine", 66, 2}, {"paletteInfo", 68, 2},
};

// The edge values, and for the byte fields the values the filter tells apart.
const WORD kWordValues[] = {0, 1, 2, 255, 256, 32767, 32768, 65535};
const WORD kByteValues[] = {0, 1, 2, 3, 4, 5, 8, 10, 12, 24, 127, 128, 255};

Bytes WithField(Bytes file, const HeaderField& field, WORD value) {
  file[field.offset] = static_cast<BYTE>(value);
  if (field.width == 2) file[field.offset + 1] = static_cast<BYTE>(value >> 8);
  return file;
}

TEST(HeaderSweep, EdgeValuesOfEveryField) {
  for (const RobustCase& c : RobustCases()) {
    if (c.file.size() > 2000) continue;  // a height of 32768 rows of these takes long
    for (const HeaderField& field : kHeaderFields) {
      std::span<const WORD> values = field.width == 2 ? std::span<const WORD>(kWordValues)
                                                      : std::span<const WORD>(kByteValues);
      for (WORD value : values) {
        SCOPED_TRACE(c.name + ", " + field.name + " = " + std::to_string(value));
        ImportOutcome out = RunScriptedImport(WithField(c.file, field, value), c.script);
        ExpectSoundEnd(out, c.script);
        EXPECT_NE(out.result, 0xFFFF);
      }
    }
  }
}

}  // namespace
}  // namespace pcxtest

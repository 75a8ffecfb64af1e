// The host library's inputs and work: a file read whole is a copy that a later
// change cannot reach, a change of the file (or of the file at its path, for a file
// the filter opens itself) is seen, and the decoding work is counted from the header
// as the filter will decode it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host_options.h"
#include "import_limits.h"
#include "input.h"
#include "support/interop.h"

namespace {

namespace fs = std::filesystem;

struct ChangeCase {
  const char* name;
  std::function<void(const fs::path&)> change;  // none: the file stays as it is
};

TEST(HostInput, AChangedFileIsSeenAndAFileReadWholeKeepsItsBytes) {
  interop::ScratchDir dir;
  const std::vector<BYTE> bytes(5000, 0x5A);
  const ChangeCase cases[] = {
      {"unchanged", nullptr},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 100); }},
      {"grown", [](const fs::path& p) { fs::resize_file(p, 6000); }},
      {"its time of change moved, same size",
       [](const fs::path& p) {
         struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"another file renamed over its path",
       [&](const fs::path& p) {
         interop::WriteBytes(dir / "other", bytes);
         fs::rename(dir / "other", p);
       }},
  };
  for (const ChangeCase& c : cases) {
    for (bool inMemory : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inMemory ? ", read whole" : ", opened"));
      const fs::path path = dir / "in.pcx";
      ASSERT_TRUE(interop::WriteBytes(path, bytes));
      InputSource input;
      std::string error;
      ASSERT_TRUE(input.Open(path, inMemory, &error)) << error;
      EXPECT_EQ(input.inMemory(), inMemory);
      if (c.change) c.change(path);
      // A file renamed over the path leaves a file read whole as it was.
      const bool seen = c.change && !(inMemory && std::string(c.name).starts_with("another"));
      EXPECT_EQ(input.Changed(), seen);
      if (inMemory) {
        EXPECT_EQ(std::vector<BYTE>(input.bytes().begin(), input.bytes().end()), bytes);
      }
    }
  }
}

struct WorkCase {
  const char* name;
  SHORT yMin, yMax;
  BYTE planes, planeBits;
  WORD bytesPerLine;
  int screenDepth;
  uint64_t work;
};

TEST(HostInput, DecodingWorkIsCountedAsTheFilterDecodes) {
  const WorkCase cases[] = {
      {"one plane", 0, 99, 1, 8, 100, 24, 10000},
      {"two planes: twice the height of one", 0, 99, 2, 4, 50, 24, 10000},
      {"four planes of 1 bit", 10, 19, 4, 1, 65535, 24, 10 * 4 * 65535},
      {"24 bits on a 24-bit screen: once", 0, 9, 3, 8, 100, 24, 3000},
      {"24 bits on an 8-bit screen: histogram, then picture", 0, 9, 3, 8, 100, 8, 6000},
      {"8 bits on an 8-bit screen: once", 0, 9, 1, 8, 100, 8, 1000},
      {"a window upside down: no line", 9, 0, 1, 8, 100, 24, 0},
      {"a height that wraps to 0 in 16 bits", -32768, 32767, 1, 8, 100, 24, 0},
      {"the largest", 0, 32766, 4, 8, 65535, 8, 32767ull * 4 * 65535},
  };
  for (const WorkCase& c : cases) {
    SCOPED_TRACE(c.name);
    PCXHeader header{};
    header.yMin = c.yMin;
    header.yMax = c.yMax;
    header.planes = c.planes;
    header.planeBits = c.planeBits;
    header.bytesPerLine = c.bytesPerLine;
    EXPECT_EQ(DecodingWork(header, c.screenDepth), c.work);
  }
  RunOptions options;
  EXPECT_EQ(WorkBudget(options), 400000000u);
  options.maxPixels = UINT64_MAX;
  EXPECT_EQ(WorkBudget(options), UINT64_MAX) << "4 a pixel saturates";
  options.workBudget = 7;
  EXPECT_EQ(WorkBudget(options), 7u);
}

}  // namespace

// Huge pictures from tiny files: a header of up to 32767 x 32767 pixels with little
// or no data behind it. The missing lines decode as the 0xFF filler, so the import
// either makes the whole picture or ends with FILTER_MEM_FULL, never a crash.
// Pictures at the limit in one direction run always; the full 32767 x 32767 cases
// take seconds and gigabytes and run only with PCX_LONG_TESTS=1 (make long).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winhost.h>

#include <cstdlib>
#include <cstring>

#include "support/robust_cases.h"

namespace pcxtest {
namespace {

// A header of width x height pixels, and for version 5 with more than 16 colours the
// trailing palette, which is all the data there is.
Bytes TinyFile(BYTE planes, BYTE planeBits, int width, int height) {
  PcxBuilder builder(Layout(5, planes, planeBits, width, height));
  if (planes * planeBits >= 8) builder.Palette(12, {255, 255, 255});
  return builder.Build();
}

struct HugeCase {
  const char* name;
  BYTE planes, planeBits;
  int width, height;
  int screenDepth;
  WORD reduceDen;
};

ImportScript ScriptFor(const HugeCase& c) {
  ImportScript script;
  script.screenDepth = c.screenDepth;
  script.reduction = c.reduceDen == 1 ? 0 : MAKELONG(c.reduceDen, 1);
  return script;
}

LONG Reduced(int size, WORD reduceDen) {
  return (size + reduceDen - 1) / reduceDen;
}

// At the limit in one direction: every layout as wide as a picture may be, and as tall.
const HugeCase kEdgeCases[] = {
    {"1-bit 32767 wide", 1, 1, 32767, 3, 24, 1},
    {"1-bit 32767 tall", 1, 1, 3, 32767, 24, 2},
    {"4-bit 32767 wide", 1, 4, 32767, 2, 4, 1},
    {"8-bit 32767 wide", 1, 8, 32767, 3, 8, 1},
    {"8-bit 32767 wide, by 8", 1, 8, 32767, 9, 24, 8},
    {"8-bit 32767 tall", 1, 8, 5, 32767, 24, 1},
    {"two planes of 8 bits, 32767 wide", 2, 8, 32767, 2, 24, 1},
    {"four planes of 1 bit, 32767 wide", 4, 1, 32767, 2, 24, 2},
    {"24-bit 32767 wide", 3, 8, 32767, 2, 24, 1},
    {"24-bit 32767 wide, by 2", 3, 8, 32767, 3, 24, 2},
    {"24-bit 32767 wide, 8-bit screen", 3, 8, 32767, 2, 8, 1},
    {"24-bit 32767 tall, 8-bit screen, by 4", 3, 8, 3, 32767, 8, 4},
};

TEST(HugePicture, AtTheLimitOfEachLayout) {
  for (const HugeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    ImportScript script = ScriptFor(c);
    ImportOutcome out =
        RunScriptedImport(TinyFile(c.planes, c.planeBits, c.width, c.height), script);
    ExpectSoundEnd(out, script);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.pict.bounds.right, Reduced(c.width, c.reduceDen));
    EXPECT_EQ(out.pict.bounds.bottom, Reduced(c.height * (c.planes == 2 ? 2 : 1), c.reduceDen));
  }
}

TEST(HugePicture, EachAllocationFailingInTurn) {
  for (const HugeCase& c : {kEdgeCases[3], kEdgeCases[9], kEdgeCases[10]}) {
    SCOPED_TRACE(c.name);
    Bytes file = TinyFile(c.planes, c.planeBits, c.width, c.height);
    long allocations = RunScriptedImport(file, ScriptFor(c)).allocations;
    for (long n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      ImportScript script = ScriptFor(c);
      script.failAllocation = n;
      ImportOutcome out = RunScriptedImport(file, script);
      ExpectSoundEnd(out, script);
      EXPECT_NE(out.result, FILTER_BAD_FILE_DATA);
    }
  }
}

// ---- The full size ------------------------------------------------------------------

bool LongTestsWanted() {
  const char* wanted = std::getenv("PCX_LONG_TESTS");
  return wanted && std::strcmp(wanted, "1") == 0;
}

struct FullOutcome {
  WORD result = 0;
  RECT bounds{};
  size_t metafileBytes = 0;
};

// The protocol without the scripted host's copies of the metafile, which would double
// gigabytes: the picture's size is read in place and the metafile deleted.
FullOutcome ImportInPlace(const Bytes& file, const HugeCase& c) {
  FullOutcome out;
  TemporaryFile onDisk(file);
  LoadedFilter filter;
  if (!filter.ready()) return out;
  HGLOBAL block = 0;
  filter.getFilterInfo(0, 0, &block, 0);
  if (c.reduceDen != 1) filter.filterExtension(block, FX_SETREDUCTION, 0, MAKELONG(c.reduceDen, 1));
  FileSpec fileSpec{};
  std::snprintf(fileSpec.path, sizeof fileSpec.path, "%s", onDisk.path().c_str());
  PictInfo pict{};
  Win16SetScreenDepth(c.screenDepth, 1);
  out.result = filter.importGr(0, &fileSpec, &pict, block);
  Win16SetScreenDepth(24, 1);
  out.bounds = pict.bounds;
  out.metafileBytes = Win16GetMetaFileSize(pict.hMetaFile);
  if (pict.hMetaFile) DeleteMetaFile(pict.hMetaFile);
  GlobalFree(block);
  return out;
}

const HugeCase kFullCases[] = {
    {"1-bit", 1, 1, 32767, 32767, 24, 1},
    {"8-bit", 1, 8, 32767, 32767, 24, 1},
    {"8-bit, by 2", 1, 8, 32767, 32767, 8, 2},
    {"24-bit", 3, 8, 32767, 32767, 24, 1},
    {"24-bit, 8-bit screen", 3, 8, 32767, 32767, 8, 1},
    {"24-bit, by 8", 3, 8, 32767, 32767, 24, 8},
};

TEST(HugePicture, FullSizeImportsOrRunsOutOfMemory) {
  if (!LongTestsWanted()) GTEST_SKIP() << "set PCX_LONG_TESTS=1 to import 32767 x 32767 pictures";
  for (const HugeCase& c : kFullCases) {
    SCOPED_TRACE(c.name);
    Win16LiveCounts before = Win16GetLiveCounts();
    FullOutcome out = ImportInPlace(TinyFile(c.planes, c.planeBits, c.width, c.height), c);
    EXPECT_EQ(LeakReport(before), "");
    ASSERT_TRUE(out.result == 0 || out.result == FILTER_MEM_FULL) << out.result;
    if (out.result == 0) {
      EXPECT_EQ(out.bounds.right, Reduced(c.width, c.reduceDen));
      EXPECT_EQ(out.bounds.bottom, Reduced(c.height, c.reduceDen));
      EXPECT_GT(out.metafileBytes,
                static_cast<size_t>(out.bounds.right) * static_cast<size_t>(out.bounds.bottom) / 8);
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// With the process's address space capped well below what the picture needs, the
// metafile recording runs out of memory for real: the import must end with
// FILTER_MEM_FULL and leave nothing alive, in a child process so that the cap stays
// there. (AddressSanitizer reserves more address space than any such cap.)
TEST(HugePicture, RecordingThatRunsOutOfMemoryEndsWithMemFull) {
  if (!LongTestsWanted()) GTEST_SKIP() << "set PCX_LONG_TESTS=1 to import 32767 x 32767 pictures";
  for (const HugeCase& c : {kFullCases[1], kFullCases[3]}) {
    SCOPED_TRACE(c.name);
    Bytes file = TinyFile(c.planes, c.planeBits, c.width, c.height);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      rlimit cap{512u << 20, 512u << 20};
      setrlimit(RLIMIT_AS, &cap);
      Win16LiveCounts before = Win16GetLiveCounts();
      FullOutcome out = ImportInPlace(file, c);
      _exit(out.result == FILTER_MEM_FULL && LeakReport(before).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "the import did not end with FILTER_MEM_FULL and nothing alive";
  }
}
#endif

}  // namespace
}  // namespace pcxtest

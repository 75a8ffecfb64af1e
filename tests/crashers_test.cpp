// Every input that once crashed, hung or leaked, kept in tests/crashers/: pictures
// (.pcx) are imported, metafiles (.wmf) are played onto a surface. Each file has a
// line in the table below with the result it must give; nothing may stay alive.
// The files of tests/crashers/TARGET/, option bytes and all, are run through that
// fuzz target's own checks by its replay program (fuzz/replay.cpp).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <winhost.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/scripted_host.h"

namespace pcxtest {
namespace {

const std::filesystem::path kCrashers =
    std::filesystem::path(PCX_SOURCE_DIR) / "tests" / "crashers";

struct Crasher {
  const char* file;
  ImportScript script;  // pictures only
  WORD result;          // IMPORTGR's result for a picture, PlayMetaFile's for a metafile
};

const Crasher kCrashersTable[] = {
    // A LineTo whose pen dot lies beside the surface but within its rows.
    {"pen-dot-clipped-to-nothing.wmf", {}, TRUE},
    // A RestoreDC(-1) with no SaveDC of its own popped the player's saved state, so
    // the pen and brush it had selected could not be deleted.
    {"restoredc-past-players-state.wmf", {}, TRUE},
    // A line scaled by 32767 in both directions: a billion steps, which drew for
    // minutes before device coordinates were bounded.
    {"line-scaled-past-the-device-range.wmf", {}, TRUE},
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

BOOL PlayOnSurface(const Bytes& bytes) {
  HGLOBAL bits = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(bits), bytes.data(), bytes.size());
  GlobalUnlock(bits);
  HMETAFILE metafile = SetMetaFileBits(bits);
  if (!metafile) {
    GlobalFree(bits);
    return FALSE;
  }
  HDC dc = Win16CreateSurfaceDC(64, 64);
  BOOL played = PlayMetaFile(dc, metafile);
  DeleteDC(dc);
  DeleteMetaFile(metafile);
  return played;
}

TEST(Crashers, EveryFileIsInTheTable) {
  std::set<std::string> listed;
  for (const Crasher& c : kCrashersTable) listed.insert(c.file);
  for (const auto& entry : std::filesystem::directory_iterator(kCrashers)) {
    std::string name = entry.path().filename().string();
    if (name == "README" || entry.is_directory()) continue;
    EXPECT_TRUE(listed.count(name)) << name << " has no line in the table";
  }
}

TEST(Crashers, EachGivesItsResultAndLeavesNothing) {
  for (const Crasher& c : kCrashersTable) {
    SCOPED_TRACE(c.file);
    Bytes bytes = ReadFile(kCrashers / c.file);
    ASSERT_FALSE(bytes.empty());
    if (std::filesystem::path(c.file).extension() == ".wmf") {
      Win16LiveCounts before = Win16GetLiveCounts();
      EXPECT_EQ(PlayOnSurface(bytes), c.result);
      EXPECT_EQ(LeakReport(before), "");
      continue;
    }
    ImportOutcome out = RunScriptedImport(bytes, c.script);
    ASSERT_TRUE(out.loaded);
    EXPECT_EQ(out.result, c.result);
    if (out.result != 0) {
      EXPECT_EQ(out.pict.hMetaFile, 0);
    }
    EXPECT_EQ(out.leaks, "");
  }
}

// A target whose library is missing (the GdkPixbuf loader's) has no replay program:
// its inputs are skipped, said so. A folder named after no target fails.
TEST(Crashers, EachTargetReplaysItsInputs) {
  const std::filesystem::path root(PCX_SOURCE_DIR);
  const std::filesystem::path replays = std::filesystem::path(PCX_BINARY_DIR) / "bin";
  std::string unbuilt;
  for (const auto& entry : std::filesystem::directory_iterator(kCrashers)) {
    if (!entry.is_directory()) continue;
    std::string target = entry.path().filename().string();
    SCOPED_TRACE(target);
    ASSERT_TRUE(std::filesystem::exists(root / "fuzz" / (target + "_fuzz.cpp")))
        << "no fuzz target " << target;
    std::filesystem::path replay = replays / (target + "_replay");
    if (!std::filesystem::exists(replay)) {
      unbuilt += " " + target;
      continue;
    }
    std::string command = replay.string() + " '" + entry.path().string() + "'";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": " << status;
  }
  if (!unbuilt.empty()) GTEST_SKIP() << "not built, so not replayed:" << unbuilt;
}

}  // namespace
}  // namespace pcxtest

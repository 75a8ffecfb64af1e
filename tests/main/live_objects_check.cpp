// Every test ends with the platform holding what it held when the test began: no
// window, GDI object, block, lock, open file, metafile or module is left alive.
// Linked into every test program.
#include <gtest/gtest.h>
#include <testing.h>

namespace {

bool SameCounts(const Win16LiveCounts& a, const Win16LiveCounts& b) {
  return a.globalBlocks == b.globalBlocks && a.globalLocks == b.globalLocks &&
         a.localBlocks == b.localBlocks && a.files == b.files && a.windows == b.windows &&
         a.gdiObjects == b.gdiObjects && a.metafiles == b.metafiles && a.modules == b.modules;
}

class LiveObjectsCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { before_ = Win16GetLiveCounts(); }
  // Runs before the result is printed, so a failure here fails the test.
  void OnTestEnd(const testing::TestInfo&) override {
    Win16LiveCounts now = Win16GetLiveCounts();
    if (!SameCounts(before_, now))
      ADD_FAILURE() << "the test left objects alive\nbefore: " << Win16DescribeLiveCounts(before_)
                    << "\nafter:  " << Win16DescribeLiveCounts(now);
  }
  Win16LiveCounts before_{};
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new LiveObjectsCheck);
  return true;
}();

}  // namespace

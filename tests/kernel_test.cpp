/*
 * Exercises the Win16 kernel calls for global and local memory, files and the screen's depth,
 * together with the test hooks that count live objects, inject failures and limit memory. The base
 * fixture takes a snapshot of the live counts before a test and compares it afterwards, so a test
 * has to unlock, free and close whatever it takes. The file fixture adds a file of 1000 bytes
 * whose contents follow from their offsets. Handles are mostly judged by return values: a free or
 * close gives 0 on success, and a refused free gives the handle back.
 */
#include <gtest/gtest.h>
#include <testing.h>
#include <windows.h>
#include <winhost.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/stage_fixture.h"

namespace {

using pcxtest::LeakReport;

class KernelTest : public testing::Test {
 protected:
  void SetUp() override {
    Win16ResetFaults();
    // Tests compare against this snapshot instead of against zero, so objects that were alive
    // earlier do not disturb them.
    before_ = Win16GetLiveCounts();
  }
  void TearDown() override {
    // A fault that is still armed must not carry over into the next test.
    Win16ResetFaults();
    EXPECT_EQ(LeakReport(before_), "");
  }
  Win16LiveCounts before_{};
};

BYTE* Bytes(void* p) {
  return static_cast<BYTE*>(p);
}

TEST_F(KernelTest, GlobalBlocksAreZeroFilledAndLockCounted) {
  HGLOBAL h = GlobalAlloc(GHND, 300);
  ASSERT_NE(h, 0);
  EXPECT_EQ(GlobalSize(h), 300u);
  EXPECT_EQ(Win16GetLiveCounts().globalBlocks, before_.globalBlocks + 1);
  BYTE* p = Bytes(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + 300, [](BYTE b) { return b == 0; }));
  EXPECT_EQ(GlobalLock(h), p) << "a locked block stays where it is";
  // The low byte of the flags is the lock count, and the mask drops the other flag bits.
  EXPECT_EQ(GlobalFlags(h) & 0xFF, 2);
  EXPECT_EQ(Win16GetLiveCounts().globalLocks, before_.globalLocks + 2);
  // The result says whether the block is still locked: two locks give TRUE at 1 left, then FALSE
  // at 0, and a further unlock stays at FALSE.
  EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_FALSE(GlobalUnlock(h)) << "not locked at all";
  EXPECT_EQ(GlobalFlags(h) & 0xFF, 0);
  EXPECT_EQ(GlobalFree(h), 0);
}

TEST_F(KernelTest, BlocksWithoutZeroInitHoldAPattern) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
  BYTE* p = Bytes(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  // The check asks for no zero byte at all, not for a particular value, so the fill pattern may
  // change as long as it avoids 0.
  EXPECT_TRUE(std::none_of(p, p + 64, [](BYTE b) { return b == 0; }));
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(KernelTest, FreedHandlesAreReusedAndStaleOrForeignOnesRefused) {
  HGLOBAL a = GlobalAlloc(GHND, 16);
  HGLOBAL b = GlobalAlloc(GHND, 16);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(GlobalFree(a), 0);

  // Stale: every operation refuses it the way Windows does.
  EXPECT_EQ(GlobalLock(a), nullptr);
  EXPECT_FALSE(GlobalUnlock(a));
  EXPECT_EQ(GlobalSize(a), 0u);
  EXPECT_EQ(GlobalReAlloc(a, 32, 0), 0);
  EXPECT_EQ(GlobalFree(a), a);

  HGLOBAL c = GlobalAlloc(GHND, 8);
  // A handle carries no mark of its earlier use, so the stale value in a is valid again from here.
  // That is why the end of the test frees c and not a.
  EXPECT_EQ(c, a) << "the lowest free slot is used again";
  EXPECT_EQ(GlobalSize(c), 8u);

  // Foreign: a local handle, a file handle, 0 and a handle of no table.
  HLOCAL local = LocalAlloc(LHND, 4);
  ASSERT_NE(local, 0);
  for (HANDLE foreign : {HANDLE{local}, HANDLE{0}, HANDLE{0xFFFF}, HANDLE(b + 0x100)}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(GlobalLock(foreign), nullptr);
    // For the handle 0 this result looks the same as success, so the lock and re-size checks
    // around it are what show the refusal.
    EXPECT_EQ(GlobalFree(foreign), foreign);
    EXPECT_EQ(GlobalReAlloc(foreign, 4, 0), 0);
  }
  // The same refusal the other way round: the local calls are given a live global handle, which
  // must survive for the GlobalFree below.
  EXPECT_EQ(LocalLock(b), nullptr);
  EXPECT_EQ(LocalFree(b), b);
  EXPECT_EQ(LocalFree(local), 0);
  GlobalFree(b);
  GlobalFree(c);
}

TEST_F(KernelTest, ReAllocKeepsContentsAndFillsAddedBytesWithAPattern) {
  HGLOBAL h = GlobalAlloc(GHND, 44);
  BYTE* p = Bytes(GlobalLock(h));
  // The values 1 to 44 are distinct and not zero, so shifted or cleared contents would show.
  for (int i = 0; i < 44; ++i) p[i] = static_cast<BYTE>(i + 1);
  std::vector<BYTE> old(p, p + 44);

  EXPECT_EQ(GlobalReAlloc(h, 1064, 0), 0) << "a locked block cannot grow";
  EXPECT_EQ(GlobalReAlloc(h, 44, 0), h) << "nor needs to move for its own size";
  // This is the second lock on the block, so two unlocks follow before it may grow.
  EXPECT_EQ(GlobalLock(h), p);
  GlobalUnlock(h);
  EXPECT_EQ(std::vector<BYTE>(p, p + 44), old);
  GlobalUnlock(h);

  ASSERT_EQ(GlobalReAlloc(h, 1064, 0), h);
  EXPECT_EQ(GlobalSize(h), 1064u);
  // Growing may move the block, so the address is fetched again after each successful re-size.
  p = Bytes(GlobalLock(h));
  EXPECT_EQ(std::vector<BYTE>(p, p + 44), old);
  EXPECT_TRUE(std::none_of(p + 44, p + 1064, [](BYTE b) { return b == 0; }))
      << "added bytes must not be zero";
  GlobalUnlock(h);

  ASSERT_EQ(GlobalReAlloc(h, 10, 0), h);
  p = Bytes(GlobalLock(h));
  EXPECT_EQ(std::vector<BYTE>(p, p + 10), std::vector<BYTE>(old.begin(), old.begin() + 10));
  GlobalUnlock(h);

  // Offsets 10 to 19 held the values 11 to 20 before the block shrank, so old bytes left in place
  // would fail the zero check.
  ASSERT_EQ(GlobalReAlloc(h, 20, GMEM_ZEROINIT), h);
  p = Bytes(GlobalLock(h));
  EXPECT_TRUE(std::all_of(p + 10, p + 20, [](BYTE b) { return b == 0; }));
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(KernelTest, GlobalHandleFindsTheBlockFromAnyAddressInside) {
  HGLOBAL a = GlobalAlloc(GHND, 100);
  // A block of size 0 still has an address when locked, and that address has to lead back to its
  // handle.
  HGLOBAL empty = GlobalAlloc(GHND, 0);
  BYTE* p = Bytes(GlobalLock(a));
  BYTE* e = Bytes(GlobalLock(empty));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GlobalHandle(p), a);
  EXPECT_EQ(GlobalHandle(p + 57), a);
  EXPECT_EQ(GlobalHandle(p + 99), a);
  // One past the end may belong to some other block, so the test rules out a rather than expecting
  // 0.
  EXPECT_NE(GlobalHandle(p + 100), a);
  EXPECT_EQ(GlobalHandle(e), empty);
  int onTheStack = 0;
  EXPECT_EQ(GlobalHandle(&onTheStack), 0);
  EXPECT_EQ(GlobalHandle(nullptr), 0);

  GlobalUnlock(a);
  // The lookup has to follow the block to its new range, whose last byte is at offset 4999.
  ASSERT_EQ(GlobalReAlloc(a, 5000, 0), a);
  BYTE* q = Bytes(GlobalLock(a));
  EXPECT_EQ(GlobalHandle(q + 4999), a);
  GlobalUnlock(a);
  GlobalFree(a);
  EXPECT_EQ(GlobalHandle(q + 1), 0) << "a freed block is found no more";
  GlobalUnlock(empty);
  GlobalFree(empty);
}

TEST_F(KernelTest, FindBlockGivesTheBlockAndTheOffsetOfAnAddressInside) {
  HGLOBAL a = GlobalAlloc(GHND, 100);
  HGLOBAL empty = GlobalAlloc(GHND, 0);
  const BYTE* p = Bytes(GlobalLock(a));
  const BYTE* e = Bytes(GlobalLock(empty));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(e, nullptr);
  int onTheStack = 0;
  struct Case {
    const char* name;
    const void* address;
    HGLOBAL block;
    DWORD offset;
  };
  const Case cases[] = {
      {"first byte", p, a, 0},          {"inside", p + 57, a, 57},
      {"last byte", p + 99, a, 99},     {"an empty block", e, empty, 0},
      {"the stack", &onTheStack, 0, 0}, {"null", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no case expects, so a lookup that finds nothing must itself write 0 to pass.
    DWORD offset = 12345;
    EXPECT_EQ(Win16FindBlock(c.address, &offset), c.block);
    EXPECT_EQ(offset, c.offset);
    // The offset pointer is optional, and without it the answer has to agree with GlobalHandle.
    EXPECT_EQ(Win16FindBlock(c.address, nullptr), GlobalHandle(c.address));
  }
  DWORD offset = 0;
  EXPECT_NE(Win16FindBlock(p + 100, &offset), a) << "one past the end";
  GlobalUnlock(a);
  GlobalFree(a);
  EXPECT_EQ(Win16FindBlock(p, &offset), 0) << "a freed block is found no more";
  GlobalUnlock(empty);
  GlobalFree(empty);
}

TEST_F(KernelTest, FaultInjectionFailsTheNthAllocationOrLock) {
  long made = Win16AllocationCount();
  // The count starts at the next allocation: a is the first, l the second, and the third fails.
  Win16FailAllocation(3);
  HGLOBAL a = GlobalAlloc(GHND, 8);
  HLOCAL l = LocalAlloc(LHND, 8);  // the local heap counts too
  HGLOBAL failed = GlobalAlloc(GHND, 8);
  HGLOBAL b = GlobalAlloc(GHND, 8);
  EXPECT_NE(a, 0);
  EXPECT_NE(l, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_NE(b, 0) << "only the one allocation fails";
  // The failed attempt is counted too, so four calls add 4 although three blocks were made.
  EXPECT_EQ(Win16AllocationCount(), made + 4);

  Win16FailAllocation(1);
  EXPECT_EQ(GlobalReAlloc(a, 100, 0), 0) << "a re-size is an allocation";
  EXPECT_EQ(GlobalSize(a), 8u) << "and a failed one leaves the block as it was";

  Win16FailLock(2);
  void* first = GlobalLock(a);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(GlobalLock(b), nullptr);
  EXPECT_EQ(GlobalFlags(b) & 0xFF, 0) << "a failed lock is no lock";
  // Local locks use up the same countdown as global ones, and it is spent after one failure.
  Win16FailLock(1);
  EXPECT_EQ(LocalLock(l), nullptr);
  EXPECT_NE(LocalLock(l), nullptr);
  LocalUnlock(l);

  Win16FailAllocation(1);
  // The second call replaces the pending failure before any allocation can meet it.
  Win16FailAllocation(0);
  HGLOBAL c = GlobalAlloc(GHND, 1);
  EXPECT_NE(c, 0) << "0 switches it off";

  GlobalUnlock(a);
  for (HGLOBAL h : {a, b, c}) GlobalFree(h);
  LocalFree(l);
}

// A budget on the bytes of all live global blocks: what would pass it fails as an
// allocation that finds no memory, a block that shrinks or keeps its size is no
// new demand, and freed bytes come back.
TEST_F(KernelTest, GlobalBudgetRefusesWhatWouldPassIt) {
  // The sums below hold only if no other global block is alive: 600 + 401 passes 1000, while 600 +
  // 400 reaches it exactly.
  Win16SetGlobalBudget(1000);
  HGLOBAL a = GlobalAlloc(GHND, 600);
  ASSERT_NE(a, 0);
  EXPECT_EQ(GlobalAlloc(GHND, 401), 0);
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 400);
  ASSERT_NE(b, 0) << "up to the budget exactly";
  EXPECT_EQ(GlobalReAlloc(a, 601, 0), 0);
  EXPECT_EQ(GlobalSize(a), 600u) << "a refused re-size leaves the block as it was";
  EXPECT_EQ(GlobalReAlloc(a, 600, 0), a);
  EXPECT_EQ(GlobalReAlloc(b, 100, 0), b);
  // With b down to 100 bytes, a can grow to 900 for a total of 1000 again.
  EXPECT_EQ(GlobalReAlloc(a, 900, 0), a) << "what the shrunk block gave back";
  // Refused requests do not raise the peak, or it would stand at 1001.
  EXPECT_EQ(Win16GetGlobalPeak(), 1000u);
  GlobalFree(a);
  HGLOBAL c = GlobalAlloc(GHND, 900);
  EXPECT_NE(c, 0) << "a freed block's bytes come back";

  Win16SetGlobalBudget(50);
  EXPECT_EQ(Win16GetGlobalPeak(), 1000u) << "the peak starts from what is held";
  EXPECT_EQ(GlobalAlloc(GHND, 1), 0) << "held past a new, smaller budget: nothing more";
  // The total falls from 1000 to 110, still above the budget of 50, so a shrink is allowed
  // whatever remains held.
  EXPECT_EQ(GlobalReAlloc(c, 10, 0), c) << "but shrinking is still possible";
  Win16SetGlobalBudget(0);
  EXPECT_EQ(Win16GetGlobalBudget(), 0u);
  HGLOBAL d = GlobalAlloc(GHND, 100000);
  EXPECT_NE(d, 0) << "0: no budget";
  for (HGLOBAL h : {b, c, d}) GlobalFree(h);
}

TEST_F(KernelTest, LocalHeapHoldsAtMost64KB) {
  HLOCAL zeroed = LocalAlloc(LHND, 100);
  HLOCAL patterned = LocalAlloc(LMEM_MOVEABLE, 100);
  ASSERT_NE(zeroed, 0);
  ASSERT_NE(patterned, 0);
  EXPECT_EQ(LocalSize(zeroed), 100);
  BYTE* z = Bytes(LocalLock(zeroed));
  BYTE* n = Bytes(LocalLock(patterned));
  EXPECT_TRUE(std::all_of(z, z + 100, [](BYTE b) { return b == 0; }));
  EXPECT_TRUE(std::none_of(n, n + 100, [](BYTE b) { return b == 0; }));
  EXPECT_FALSE(LocalUnlock(zeroed));
  EXPECT_FALSE(LocalUnlock(patterned));

  // With the 200 bytes already held this comes to 65600, above 65536. The same request succeeds
  // below once both blocks are freed.
  HLOCAL big = LocalAlloc(LHND, 65400);
  EXPECT_EQ(big, 0) << "more than the heap has left";
  EXPECT_EQ(LocalFree(patterned), 0);
  EXPECT_EQ(LocalFree(zeroed), 0);
  EXPECT_EQ(LocalLock(zeroed), nullptr) << "a freed handle is refused";
  EXPECT_EQ(LocalFree(zeroed), zeroed);
  big = LocalAlloc(LHND, 65400);
  EXPECT_NE(big, 0) << "freed blocks give their room back";
  EXPECT_EQ(LocalFree(big), 0);
}

class KernelFileTest : public KernelTest {
 protected:
  void SetUp() override {
    // The base set-up comes first so that its snapshot is taken before the test opens anything.
    KernelTest::SetUp();
    // The test's name is part of the path, so different tests of this fixture do not share a file.
    path_ = (std::filesystem::temp_directory_path() /
             ("kernel_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The byte at offset i is i & 0xFF, so a byte read back tells its position modulo 256.
    for (int i = 0; i < 1000; ++i) std::fputc(i & 0xFF, f);
    std::fclose(f);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    KernelTest::TearDown();
  }
  std::string path_;
};

TEST_F(KernelFileTest, ReadSeekAndClose) {
  OFSTRUCT of;
  HFILE f = OpenFile(path_.c_str(), &of, OF_READ);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, 0);
  EXPECT_EQ(Win16GetLiveCounts().files, before_.files + 1);

  BYTE buffer[600];
  // This counter rises when a read asks for bytes and gets none, not when a read comes back short.
  const long atEnd = Win16ReadsAtEndCount();
  EXPECT_EQ(_lread(f, buffer, 600), 600);
  EXPECT_EQ(buffer[599], 599 & 0xFF);
  EXPECT_EQ(_lread(f, buffer, 600), 400) << "a short count at the end";
  // The value 600 & 0xFF is 88, which shows that the second read went on where the first one
  // stopped.
  EXPECT_EQ(buffer[0], 600 & 0xFF);
  EXPECT_EQ(_lread(f, buffer, 0), 0);
  EXPECT_EQ(Win16ReadsAtEndCount(), atEnd) << "each read found bytes, or asked for none";
  EXPECT_EQ(_lread(f, buffer, 600), 0);
  EXPECT_EQ(Win16ReadsAtEndCount(), atEnd + 1);

  // 1000 - 769 is 231, below 256, so the byte found there equals its own offset.
  EXPECT_EQ(_llseek(f, -769, SEEK_END), 231);
  EXPECT_EQ(_lread(f, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 231);
  EXPECT_EQ(_llseek(f, 128, SEEK_SET), 128);
  EXPECT_EQ(_llseek(f, 2, SEEK_CUR), 130);
  EXPECT_EQ(_llseek(f, -1001, SEEK_END), -1) << "before the start";
  EXPECT_EQ(_llseek(f, 0, 3), -1) << "no such origin";
  // The position is still 128 + 2 from the last seek that worked.
  EXPECT_EQ(_llseek(f, 0, SEEK_CUR), 130) << "a failed seek does not move";

  EXPECT_EQ(_lclose(f), 0);
  // _lread returns an unsigned count, so the error value is cast to the same type before
  // comparing.
  EXPECT_EQ(_lread(f, buffer, 10), static_cast<UINT>(HFILE_ERROR));
  EXPECT_EQ(_llseek(f, 0, SEEK_SET), -1);
  EXPECT_EQ(_lclose(f), HFILE_ERROR);

  HFILE again = OpenFile(path_.c_str(), &of, OF_READ);
  EXPECT_EQ(again, f) << "the file handle is used again";
  EXPECT_EQ(_lclose(again), 0);
}

TEST_F(KernelFileTest, OpenFailures) {
  OFSTRUCT of;
  EXPECT_EQ(OpenFile((path_ + ".missing").c_str(), &of, OF_READ), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, 2);
  EXPECT_EQ(OpenFile(std::filesystem::temp_directory_path().c_str(), &of, OF_READ), HFILE_ERROR)
      << "a directory is no file";
  EXPECT_EQ(OpenFile(nullptr, &of, OF_READ), HFILE_ERROR);
  EXPECT_EQ(Win16GetLiveCounts().files, before_.files);
  BYTE buffer[4];
  // The last of these is a live handle of another kind, a global block, which the file calls must
  // refuse without freeing it.
  for (HFILE foreign : {HFILE{0}, HFILE{-1}, static_cast<HFILE>(GlobalAlloc(GHND, 0))}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(_lread(foreign, buffer, 4), static_cast<UINT>(HFILE_ERROR));
    EXPECT_EQ(_lclose(foreign), HFILE_ERROR);
    // Only the global block is above 0, and it has to be freed here or the leak check in TearDown
    // fails.
    if (foreign > 0) GlobalFree(static_cast<HGLOBAL>(foreign));
  }
}

TEST_F(KernelTest, ScreenQuery) {
  // Each pair is bits per pixel and planes, so {1, 4} describes four planes of one bit each.
  const int depths[][2] = {{8, 1}, {1, 4}, {24, 1}};
  for (const auto& d : depths) {
    Win16SetScreenDepth(d[0], d[1]);
    HDC screen = GetDC(0);
    ASSERT_NE(screen, 0);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), d[0]);
    EXPECT_EQ(GetDeviceCaps(screen, PLANES), d[1]);
    EXPECT_EQ(ReleaseDC(0, screen), 1);
  }
}

}  // namespace

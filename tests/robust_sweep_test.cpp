// Fault sweeps over pictures of every layout: each allocation and each lock failing
// in turn, each call of the host's I/O procedure failing or answering nonsense, and a
// click on Cancel at each poll of the queue. Every run must end soundly (a
// documented result, a metafile only on success, nothing alive, the source closed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support/robust_cases.h"

namespace pcxtest {
namespace {

constexpr long kMaxRuns = 5000;  // a sweep that does not end by itself is a fault too

// The clean import of a case, which every sweep starts from.
ImportOutcome Clean(const RobustCase& c) {
  ImportOutcome out = RunScriptedImport(c.file, c.script);
  EXPECT_EQ(out.result, 0) << "the clean import";
  ExpectSoundEnd(out, c.script);
  return out;
}

// Each of the allocations (or locks) that the clean import makes failing in turn.
void SweepEveryCase(Fault fault) {
  for (const RobustCase& c : RobustCases()) {
    SCOPED_TRACE(c.name);
    const ImportOutcome clean = SweepFaults(c.file, c.script, fault, [&](const ImportOutcome& out) {
      ExpectSoundEnd(out, c.script);
      EXPECT_NE(out.result, FILTER_BAD_FILE_DATA);
      EXPECT_NE(out.result, FILTER_ABORTED);
    });
    EXPECT_EQ(clean.result, 0) << "the clean import";
    ExpectSoundEnd(clean, c.script);
    EXPECT_GT(fault == Fault::Lock ? clean.locks : clean.allocations, 0);
  }
}

TEST(RobustSweep, EachAllocationFailingInTurn) {
  SweepEveryCase(Fault::Allocation);
}

TEST(RobustSweep, EachLockFailingInTurn) {
  SweepEveryCase(Fault::Lock);
}

// What the host's procedure answers at one of its calls instead of carrying it out.
const LONG kNonsense[] = {-1,
                          0,
                          1,
                          -2,
                          127,
                          129,
                          4095,
                          4097,
                          0xFFFF,
                          0x10000,
                          0x7FFFFFFF,
                          static_cast<LONG>(0x80000000),
                          static_cast<LONG>(0xFFFF0000)};

ImportScript AnswerAt(ImportScript script, size_t call, LONG answer) {
  script.configureHost = [call, answer](RecordingHost& host) {
    host.answer = [call, answer, seen = size_t{0}](const HostCall&) mutable -> std::optional<LONG> {
      return seen++ == call ? std::optional<LONG>(answer) : std::nullopt;
    };
  };
  return script;
}

TEST(RobustSweep, EachHostCallAnsweringNonsense) {
  for (const RobustCase& c : RobustCases()) {
    if (c.script.source != Source::HostIO) continue;
    SCOPED_TRACE(c.name);
    size_t calls = Clean(c).hostCalls.size();
    for (size_t k = 0; k < calls; ++k) {
      for (LONG answer : kNonsense) {
        SCOPED_TRACE("call " + std::to_string(k) + " answers " + std::to_string(answer));
        ImportScript script = AnswerAt(c.script, k, answer);
        ImportOutcome out = RunScriptedImport(c.file, script);
        ExpectSoundEnd(out, script);
        EXPECT_NE(out.result, FILTER_MEM_FULL);
        EXPECT_NE(out.result, FILTER_ABORTED);
      }
    }
  }
}

// What one refill of the input buffer delivers and what it reports, given how many
// bytes the file still holds from the position. Bytes claimed past the end of the
// file would be stale buffer contents that the filter cannot tell from the file's,
// so the picture could not be checked: at the end every habit reports what it
// delivers, or fails.
struct Refill {
  LONG delivered;
  LONG reported;
};
struct RefillHabit {
  const char* name;
  std::function<Refill(int refill, LONG available)> refill;
};

// The host serves the header and palette reads itself and every refill (a read of
// 4096 bytes) by the habit, from its own copy of the file.
ImportScript WithRefills(ImportScript script, const Bytes& file, const RefillHabit& habit) {
  script.configureHost = [file, habit](RecordingHost& host) {
    host.answer = [file, habit, position = LONG{0},
                   refills = 0](const HostCall& call) mutable -> std::optional<LONG> {
      LONG size = static_cast<LONG>(file.size());
      LONG available = std::max<LONG>(size - position, 0);
      if (call.op == HIO_OPEN) position = 0;
      if (call.op == HIO_SEEK_SET && call.value >= 0 && call.value <= size) position = call.value;
      if (call.op == HIO_SEEK_END && call.value <= 0 && -call.value <= size)
        position = size + call.value;
      if (call.op != HIO_READ) return std::nullopt;
      if (call.value != IN_BUF_SIZE) {
        position += std::min(available, call.value);
        return std::nullopt;
      }
      Refill r = habit.refill(refills++, std::min<LONG>(available, IN_BUF_SIZE));
      // The call records the filter's destination as read-only; it is the filter's buffer.
      std::memcpy(const_cast<void*>(call.buffer), file.data() + position,
                  static_cast<size_t>(r.delivered));
      position += r.delivered;
      return r.reported;
    };
  };
  return script;
}

TEST(RobustSweep, RefillsShortOrOverclaimed) {
  const RefillHabit habits[] = {
      {"one byte each",
       [](int, LONG a) {
         return Refill{std::min<LONG>(a, 1), std::min<LONG>(a, 1)};
       }},
      {"half each",
       [](int, LONG a) {
         return Refill{a / 2, a / 2};
       }},
      {"4095 bytes each",
       [](int, LONG a) {
         return Refill{std::min<LONG>(a, 4095), std::min<LONG>(a, 4095)};
       }},
      {"none delivers",
       [](int, LONG) {
         return Refill{0, 0};
       }},
      {"each fails",
       [](int, LONG) {
         return Refill{0, -1};
       }},
      {"the second fails",
       [](int n, LONG a) {
         return n == 1 ? Refill{0, -1} : Refill{a, a};
       }},
      {"one more than delivered",
       [](int, LONG a) {
         return Refill{a, a ? a + 1 : 0};
       }},
      {"4096 more than delivered",
       [](int, LONG a) {
         return Refill{a, a ? a + 4096 : 0};
       }},
      {"4096 claimed and none delivered, once",
       [](int n, LONG a) {
         return n == 0 ? Refill{0, 4096} : Refill{a, a};
       }},
      {"short and overclaimed in turn",
       [](int n, LONG a) {
         LONG third = std::min<LONG>(a, a / 3 + 1);
         return n % 2 && a ? Refill{third, third + 7} : Refill{a, a};
       }},
  };
  for (const RobustCase& c : RobustCases()) {
    if (c.script.source != Source::HostIO) continue;
    for (const RefillHabit& habit : habits) {
      SCOPED_TRACE(c.name + ", refills " + habit.name);
      ImportScript script = WithRefills(c.script, c.file, habit);
      ImportOutcome out = RunScriptedImport(c.file, script);
      ExpectSoundEnd(out, script);
      EXPECT_EQ(out.result, 0);
    }
  }
}

TEST(RobustSweep, CancelAtEachPoll) {
  for (const RobustCase& c : RobustCases()) {
    SCOPED_TRACE(c.name);
    Clean(c);
    long poll = 1;
    for (; poll <= kMaxRuns; ++poll) {
      SCOPED_TRACE("cancel at poll " + std::to_string(poll));
      ImportScript script = c.script;
      script.cancelAfterReports = 0;
      script.cancelPoll = poll;
      ImportOutcome out = RunScriptedImport(c.file, script);
      ExpectSoundEnd(out, script);
      ASSERT_TRUE(out.result == 0 || out.result == FILTER_ABORTED) << out.result;
      if (out.result == 0) break;  // the click came after the last pump that could see it
    }
    EXPECT_LE(poll, kMaxRuns);
  }
}

}  // namespace
}  // namespace pcxtest

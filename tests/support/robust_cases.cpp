/*
 * Supplies a table of sample imports and judges how an import ended. Each case joins file bytes
 * from Picture with options from Script, ready to be run as a pair. ExpectSoundEnd needs the
 * script as well as the outcome, because only a run through the host's procedure has calls to
 * check.
 */
#include "support/robust_cases.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pcxtest {

namespace {

// The pixel bytes are computed from their position, so a case has the same content on every run;
// the cast keeps the low 8 bits. The line count is the caller's and must match the header's
// height, which is not consulted here.
Bytes Picture(const PcxHeaderFields& header, int lines, bool palette = false) {
  PcxBuilder builder(header);
  for (int y = 0; y < lines; ++y) {
    Bytes line(builder.LineLength());
    for (size_t x = 0; x < line.size(); ++x)
      line[x] = static_cast<BYTE>((x * 7 + y * 31) ^ (x >> 3));
    builder.Line(line);
  }
  if (palette) {
    Bytes rgb(768);
    for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<BYTE>(k * 5);
    builder.Palette(12, rgb);
  }
  return builder.Build();
}

// Works on a copy. The encoding must be changed before the header reaches Picture, since the
// builder consults it for each line it stores.
PcxHeaderFields Uncompressed(PcxHeaderFields header) {
  header.encoding = 0;
  return header;
}

ImportScript Script(Source source, int screenDepth, WORD reduceDen = 1, bool invert = false) {
  ImportScript script;
  script.source = source;
  script.screenDepth = screenDepth;
  // The denominator goes in the low word and 1 in the high word: 8 gives 0x00010008. No reduction
  // is passed as 0, which makes the protocol skip the call.
  script.reduction = reduceDen == 1 ? 0 : MAKELONG(reduceDen, 1);
  script.prefs = invert ? Prefs::ConfirmInverted : Prefs::Skip;
  return script;
}

}  // namespace

std::vector<RobustCase> RobustCases() {
  const Source F = Source::Files, H = Source::HostIO;
  return {
      {"1-bit 37x5, by 8, inverted", Picture(Layout(5, 1, 1, 37, 5), 5), Script(F, 24, 8, true)},
      {"4-bit version 3 19x6, 4-bit screen", Picture(Layout(3, 1, 4, 19, 6), 6), Script(H, 4)},
      {"8-bit 13x6 with palette, 8-bit screen, by 2, inverted",
       Picture(Layout(5, 1, 8, 13, 6), 6, true), Script(H, 8, 2, true)},
      {"8-bit 700x13 in two bands", Picture(Layout(5, 1, 8, 700, 13), 13, true), Script(F, 24)},
      {"8-bit uncompressed 5x3", Picture(Uncompressed(Layout(5, 1, 8, 5, 3)), 3, true),
       Script(H, 24)},
      {"two planes of 4 bits 9x3, by 4", Picture(Layout(5, 2, 4, 9, 3), 3), Script(H, 24, 4)},
      {"three planes of 1 bit 11x3", Picture(Layout(2, 3, 1, 11, 3), 3), Script(F, 8)},
      {"four planes of 1 bit 21x4, 8-bit screen, by 2", Picture(Layout(5, 4, 1, 21, 4), 4),
       Script(H, 8, 2)},
      {"24-bit 7x4, 8-bit screen, by 2", Picture(Layout(5, 3, 8, 7, 4), 4), Script(H, 8, 2)},
      {"24-bit 9x5, by 4", Picture(Layout(5, 3, 8, 9, 5), 5), Script(F, 24, 4)},
      {"24-bit 800x2 in bands of one row, 8-bit screen", Picture(Layout(5, 3, 8, 800, 2), 2),
       Script(H, 8)},
  };
}

bool DocumentedResult(WORD result) {
  switch (result) {
    case 0:
    case FILTER_NOT_MY_FILE:
    case FILTER_BAD_FILE_DATA:
    case FILTER_ABORTED:
    case FILTER_MEM_FULL:
    case FILTER_MEM_FAIL:
    // The value -1 as an unsigned 16-bit result.
    case 0xFFFF:
      return true;
  }
  return false;
}

void ExpectSoundEnd(const ImportOutcome& out, const ImportScript& script) {
  // Returns from this function on failure, because without a loaded module the other fields hold
  // no import results.
  ASSERT_TRUE(out.loaded);
  EXPECT_TRUE(DocumentedResult(out.result)) << "result " << out.result;
  if (out.result != 0) {
    EXPECT_EQ(out.pict.hMetaFile, 0) << "a metafile after result " << out.result;
  }
  EXPECT_EQ(out.leaks, "");
  if (script.source != Source::HostIO) return;
  const std::vector<HostCall>& calls = out.hostCalls;
  // An import may end before it touches its source, so an empty log is accepted.
  if (calls.empty()) return;
  // The branch below reads the first call's result as that of the open, so the order must hold
  // before going on.
  ASSERT_EQ(calls.front().op, HIO_OPEN);
  long opens = std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.op == HIO_OPEN; });
  long closes =
      std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.op == HIO_CLOSE; });
  EXPECT_EQ(opens, 1);
  if (calls.front().result == -1) {
    EXPECT_EQ(calls.size(), 1u) << "calls after a failed open";
  } else {
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(calls.back().op, HIO_CLOSE) << "calls after the close";
  }
}

}  // namespace pcxtest

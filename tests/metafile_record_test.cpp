// Metafile recording: golden bytes record by record, the header's counts, object
// indices, failed allocations, and the bytes in and out of global blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "support/wmf_dib.h"
#include "support/wmf_records.h"
#include "testing.h"
#include "windows.h"
#include "winhost.h"

namespace {

using wmf::FromWords;

using wmf::Dib;
using wmf::MakeDib;

// Tests draw inside a callback given to Recorded and look at the resulting bytes, either whole or
// decoded into records. Some arm a failing allocation or lock, so the faults are reset on both
// sides of a test and cannot leak into the next one. The live count at the end makes each test
// delete its own objects.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override { Win16ResetFaults(); }
  void TearDown() override {
    Win16ResetFaults();
    EXPECT_EQ(Win16GetLiveCounts().total(), 0) << Win16DescribeLiveCounts(Win16GetLiveCounts());
  }

  // The bytes of a metafile recorded by `record`; the metafile is deleted.
  static std::vector<BYTE> Recorded(const std::function<void(HDC)>& record) {
    // Creates, draws, closes and copies, in that order: the bytes are complete only after
    // CloseMetaFile, and they must be copied out before the metafile is deleted. The callback has
    // to select its own objects out and delete them.
    HDC dc = CreateMetaFile(nullptr);
    EXPECT_NE(dc, 0);
    record(dc);
    HMETAFILE metafile = CloseMetaFile(dc);
    EXPECT_NE(metafile, 0);
    std::vector<BYTE> bytes = wmf::Bytes(metafile);
    EXPECT_TRUE(DeleteMetaFile(metafile));
    return bytes;
  }
};

// What the picture builder records: a palette selected and realised, a band of 8
// bits in palette indices and one of 24 bits, the default palette selected back, the
// palette deleted, and an inversion of the picture.
TEST_F(RecordTest, PictureRecordsMatchGoldenBytes) {
  // LOGPALETTE declares a single entry, so a structure of the same layout with two entries stands
  // in for it and is cast in the call.
  struct {
    WORD version, count;
    PALETTEENTRY entries[2];
  } twoColours{0x300, 2, {{255, 0, 0, 0}, {0, 0, 255, 0}}};
  HPALETTE palette = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&twoColours));
  ASSERT_NE(palette, 0);
  // The four table bytes are two index words, 0 and 1. Rows of two 8-bit pixels are padded to 4
  // bytes, so the bits are two rows with the lower one first.
  Dib indexed = MakeDib(2, 2, 8, 2, 8, {0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 0});
  // biSizeImage 1 is wrong on purpose: the bits recorded follow the width and height.
  Dib rgb = MakeDib(3, 1, 24, 0, 1, {}, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0});

  std::vector<BYTE> bytes = Recorded([&](HDC dc) {
    EXPECT_EQ(SelectPalette(dc, palette, FALSE), GetStockObject(DEFAULT_PALETTE));
    EXPECT_NE(RealizePalette(dc), GDI_ERROR);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, indexed.bits.data(), indexed.Info(),
                            DIB_PAL_COLORS, SRCCOPY),
              2);
    EXPECT_EQ(StretchDIBits(dc, 0, 2, 3, 1, 0, 0, 3, 1, rgb.bits.data(), rgb.Info(), DIB_RGB_COLORS,
                            SRCCOPY),
              1);
    // The palette is selected out before it is deleted. SelectPalette returns it here, and the
    // default palette takes object index 1 because index 0 is still in use at this point.
    EXPECT_EQ(SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE), palette);
    EXPECT_TRUE(DeleteObject(palette));
    RECT bounds{0, 0, 3, 3};
    InvertRect(dc, &bounds);
  });

  // A record starts with its size in words as a DWORD, low word first, then its function number.
  // The sizes add up to the header's total: 9 + 9 + 4 + 3 + 40 + 40 + 45 + 4 + 4 + 9 + 3 = 170. A
  // band's 40 words are 3 of record header, 11 parameters, 20 of bitmap header and 6 of table and
  // bits.
  std::vector<BYTE> expected = FromWords({
      // header: memory, 9 words, version 3, 170 words, 2 objects, largest record 45 words
      1, 9, 0x0300, 170, 0, 2, 45, 0, 0,
      // META_CREATEPALETTE: version, 2 entries of red, green, blue, flags
      9, 0, 0x00F7, 0x0300, 2, 0x00FF, 0x0000, 0x0000, 0x00FF, 4, 0, 0x0234,
      0,             // META_SELECTPALETTE 0
      3, 0, 0x0035,  // META_REALIZEPALETTE
      // META_STRETCHDIB: SRCCOPY, DIB_PAL_COLORS, source 2x2 at 0,0, destination 2x2 at 0,0
      40, 0, 0x0F43, 0x0020, 0x00CC, 1, 2, 2, 0, 0, 2, 2, 0, 0, 40, 0, 2, 0, 2, 0, 1, 8, 0, 0, 8, 0,
      0, 0, 0, 0, 2, 0, 0, 0,          // header as given
      0, 1,                            // indices 0 and 1
      0x0001, 0x0000, 0x0100, 0x0000,  // two rows of 4 bytes
      // META_STRETCHDIB: SRCCOPY, DIB_RGB_COLORS, 3x1 at 0,0 onto 3x1 at 0,2
      40, 0, 0x0F43, 0x0020, 0x00CC, 0, 1, 3, 0, 0, 1, 3, 2, 0, 40, 0, 3, 0, 1, 0, 1, 24, 0, 0, 1,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0000, 0x00FF, 0x00FF, 0x00FF, 0x0000,
      0x0000,  // red, green, blue, padding
      // META_CREATEPALETTE: the default palette, the 20 static colours
      45, 0, 0x00F7, 0x0300, 20, 0x0000, 0x0000, 0x0080, 0x0000, 0x8000, 0x0000, 0x8080, 0x0000,
      0x0000, 0x0080, 0x0080, 0x0080, 0x8000, 0x0080, 0xC0C0, 0x00C0, 0xDCC0, 0x00C0, 0xCAA6,
      0x00F0, 0xFBFF, 0x00F0, 0xA0A0, 0x00A4, 0x8080, 0x0080, 0x00FF, 0x0000, 0xFF00, 0x0000,
      0xFFFF, 0x0000, 0x0000, 0x00FF, 0x00FF, 0x00FF, 0xFF00, 0x00FF, 0xFFFF, 0x00FF, 4, 0, 0x0234,
      1,                                         // META_SELECTPALETTE 1
      4, 0, 0x01F0, 0,                           // META_DELETEOBJECT 0
      9, 0, 0x061D, 0x0009, 0x0055, 3, 3, 0, 0,  // META_PATBLT DSTINVERT 3x3 at 0,0
      3, 0, 0x0000,                              // META_EOF
  });
  EXPECT_TRUE(wmf::SameMetafile(bytes, expected));
}

// Expected records are written without the end record. A DWORD parameter keeps its low word first
// although the parameters are reversed: RGB(1, 2, 3) is 0x00030201 and becomes 0x0201, 0x0003.
// Negative coordinates are stored as 16-bit two's complement, so -1 is 0xFFFF.
TEST_F(RecordTest, EachCallIsRecordedWithItsParametersReversed) {
  Dib band = MakeDib(1, 2, 1, 2, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {0x80, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    const char* name;
    std::function<void(HDC)> record;
    std::vector<BYTE> expected;
  };
  const Case cases[] = {
      {"colours and modes",
       [](HDC dc) {
         SetTextColor(dc, RGB(1, 2, 3));
         SetBkColor(dc, RGB(4, 5, 6));
         SetBkMode(dc, TRANSPARENT);
       },
       FromWords({5, 0, 0x0209, 0x0201, 0x0003, 5, 0, 0x0201, 0x0504, 0x0006, 4, 0, 0x0102, 1})},
      {"mapping",
       [](HDC dc) {
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowOrg(dc, 1, 2);
         SetWindowExt(dc, 30, 40);
         SetViewportOrg(dc, -1, -2);
         SetViewportExt(dc, 300, 400);
       },
       FromWords({4,  0,  0x0103, 8, 5,      0,      0x020B, 2, 1, 5,      0,   0x020C,
                  40, 30, 5,      0, 0x020D, 0xFFFE, 0xFFFF, 5, 0, 0x020E, 400, 300})},
      {"lines, rectangle and pixel",
       [](HDC dc) {
         MoveToEx(dc, 1, 2, nullptr);
         LineTo(dc, 3, 4);
         Rectangle(dc, 5, 6, 7, 8);
         SetPixel(dc, 9, 10, RGB(1, 2, 3));
       },
       FromWords({5,      0, 0x0214, 2, 1, 5, 0, 0x0213, 4,      3,      7,  0,
                  0x041B, 8, 7,      6, 5, 7, 0, 0x041F, 0x0201, 0x0003, 10, 9})},
      {"a fill selects its brush, blits, and selects the previous brush back",
       [](HDC dc) {
         HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
         // Right and bottom are exclusive, so this rectangle is 3 wide and 4 high. The record
         // holds height, width, y, x: 4, 3, 2, 1.
         RECT r{1, 2, 4, 6};
         FillRect(dc, &r, brush);
         DeleteObject(brush);
       },
       FromWords({7, 0, 0x02FC, 0,      0x0201, 0x0003, 0,             // brush, slot 0
                  4, 0, 0x012D, 0,                                     // selected
                  9, 0, 0x061D, 0x0021, 0x00F0, 4,      3,      2, 1,  // PATCOPY 3x4 at 1,2
                  7, 0, 0x02FC, 0,      0xFFFF, 0x00FF, 0,             // white stock brush, slot 1
                  4, 0, 0x012D, 1,      4,      0,      0x01F0, 0})},
      {"a pen",
       [](HDC dc) {
         HPEN pen = CreatePen(PS_SOLID, 2, RGB(9, 8, 7));
         SelectObject(dc, pen);
         // Stock objects have no record of their own, so the black pen is created in the metafile
         // like any other. It gets slot 1 because the pen it replaces is not yet deleted.
         SelectObject(dc, GetStockObject(BLACK_PEN));
         DeleteObject(pen);
       },
       FromWords({8, 0, 0x02FA, 0, 2, 0, 0x0809, 0x0007, 4, 0, 0x012D, 0,  //
                  8, 0, 0x02FA, 0, 0, 0, 0,      0,      4, 0, 0x012D, 1, 4, 0, 0x01F0, 0})},
      {"saved states",
       [](HDC dc) {
         SaveDC(dc);
         RestoreDC(dc, -1);
       },
       FromWords({3, 0, 0x001E, 4, 0, 0x0127, 0xFFFF})},
      {"bits to the device: the scan lines given",
       [&](HDC dc) {
         // One scan line is passed, and just its 4 bytes are stored, although the bitmap header
         // still says two rows: 3 + 9 + 20 + 4 + 2 = 38 words for record header, parameters,
         // bitmap header, colour table and bits.
         SetDIBitsToDevice(dc, 5, 6, 1, 1, 0, 1, 1, 1, band.bits.data(), band.Info(),
                           DIB_RGB_COLORS);
       },
       FromWords({38, 0, 0x0D33, 0, 1, 1, 1, 0, 1, 1,      6,      5,  //
                  40, 0, 1,      0, 2, 0, 1, 1, 0, 0,      0,      0,      0,
                  0,  0, 0,      2, 0, 0, 0, 0, 0, 0xFFFF, 0x00FF, 0x0080, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes = Recorded(c.record);
    std::vector<wmf::Record> records = wmf::DecodeMetafile(bytes).records;
    // Stops before pop_back, which must not be called on an empty vector.
    ASSERT_FALSE(records.empty());
    records.pop_back();  // META_EOF
    EXPECT_TRUE(wmf::SameRecords(records, wmf::DecodeRecords(c.expected)));
  }
}

// Sizes are in words, with 9 for the header and 3 for the end record, so an empty metafile has 12
// and its largest record is the end record. The object count is the number of slots needed at
// once, not of objects created.
TEST_F(RecordTest, HeaderCountsFollowTheRecords) {
  Dib rgb = MakeDib(3, 1, 24, 0, 0, {}, std::vector<BYTE>(12));
  struct Case {
    const char* name;
    std::function<void(HDC)> record;
    DWORD size, maxRecord;
    WORD objects;
  };
  const Case cases[] = {
      {"nothing", [](HDC) {}, 12, 3, 0},
      {"a band",
       [&](HDC dc) {
         StretchDIBits(dc, 0, 0, 3, 1, 0, 0, 3, 1, rgb.bits.data(), rgb.Info(), DIB_RGB_COLORS,
                       SRCCOPY);
       },
       52, 40, 0},
      {"three brushes alive at once",
       [](HDC dc) {
         HBRUSH brushes[3];
         // A brush gets its create record when it is selected. Each selection here costs 7 + 4 =
         // 11 words, and the brushes stay alive, so with the white brush four slots are needed.
         for (HBRUSH& b : brushes) SelectObject(dc, b = CreateSolidBrush(RGB(1, 1, 1)));
         SelectObject(dc, GetStockObject(WHITE_BRUSH));
         for (HBRUSH b : brushes) DeleteObject(b);
       },
       9 + 4 * 11 + 3 * 4 + 3, 7, 4},
      {"brushes one after the other",
       [](HDC dc) {
         for (int i = 0; i < 3; ++i) {
           HBRUSH b = CreateSolidBrush(RGB(1, 1, 1));
           SelectObject(dc, b);
           // The white brush is created in the metafile the first time and merely selected again
           // in the later rounds. Slot 0 is freed and reused by the next brush, so two slots do
           // for four objects.
           SelectObject(dc, GetStockObject(WHITE_BRUSH));
           DeleteObject(b);
         }
       },
       9 + 3 * 11 + 7 + 4 + 2 * 4 + 3 * 4 + 3, 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes = Recorded(c.record);
    METAHEADER h = wmf::DecodeMetafile(bytes).header;
    // The braces copy the field into a temporary. EXPECT_EQ takes references, and mtSize lies 6
    // bytes into the header, which is no aligned place for a DWORD.
    EXPECT_EQ(WORD{h.mtType}, 1);
    EXPECT_EQ(WORD{h.mtHeaderSize}, 9);
    EXPECT_EQ(WORD{h.mtVersion}, 0x0300);
    EXPECT_EQ(DWORD{h.mtSize}, c.size);
    EXPECT_EQ(bytes.size(), c.size * 2);
    EXPECT_EQ(WORD{h.mtNoObjects}, c.objects);
    EXPECT_EQ(DWORD{h.mtMaxRecord}, c.maxRecord);
    EXPECT_EQ(WORD{h.mtNoParameters}, 0);
  }
}

// Deleting a frees index 0, and c takes it rather than 3. The stock brush keeps index 2 for both
// of its selections. Four objects thus fit in three slots, which is the count the header must
// give.
TEST_F(RecordTest, ObjectIndicesTakeTheLowestFreeSlot) {
  std::vector<WORD> selected, deleted;
  std::vector<BYTE> bytes = Recorded([](HDC dc) {
    HBRUSH a = CreateSolidBrush(RGB(1, 0, 0)), b = CreateSolidBrush(RGB(2, 0, 0));
    SelectObject(dc, a);
    SelectObject(dc, b);                           // a: 0, b: 1
    SelectObject(dc, GetStockObject(NULL_BRUSH));  // 2
    DeleteObject(a);
    HBRUSH c = CreateSolidBrush(RGB(3, 0, 0));
    SelectObject(dc, c);  // 0 again
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    DeleteObject(b);
    DeleteObject(c);
  });
  for (const wmf::Record& r : wmf::DecodeMetafile(bytes).records) {
    if (r.function == META_SELECTOBJECT) selected.push_back(r.Word(0));
    if (r.function == META_DELETEOBJECT) deleted.push_back(r.Word(0));
  }
  EXPECT_EQ(selected, (std::vector<WORD>{0, 1, 2, 0, 2}));
  EXPECT_EQ(deleted, (std::vector<WORD>{0, 1, 0}));
  EXPECT_EQ(WORD{wmf::DecodeMetafile(bytes).header.mtNoObjects}, 3);
}

// Every allocation the recording makes, failed in turn, in the picture builder's
// order of calls: the recording is lost, CloseMetaFile gives 0, the palette selected
// back can still be deleted, and nothing is left alive.
TEST_F(RecordTest, AFailedAllocationLosesTheRecording) {
  LOGPALETTE logPalette{0x300, 1, {{1, 2, 3, 0}}};
  // A band holds 64 * 64 * 3 = 12288 bytes, and its rows of 192 bytes need no padding. Three of
  // them are recorded.
  Dib band = MakeDib(64, 64, 24, 0, 0, {}, std::vector<BYTE>(64 * 64 * 3, 7));  // forces growth
  // Runs the whole sequence with allocation number failAt failing; 0 lets them all succeed. It
  // carries on after a failed call instead of returning, because the drawing calls must be
  // harmless on a recording that is already lost.
  auto record = [&](long failAt, bool* callFailed) -> HMETAFILE {
    // Created before the fault is armed, so the failure hits the recording and not the palette
    // that the test needs.
    HPALETTE palette = CreatePalette(&logPalette);
    Win16ResetFaults();
    Win16FailAllocation(failAt);
    HDC dc = CreateMetaFile(nullptr);
    HMETAFILE metafile = 0;
    if (dc) {
      *callFailed |= SelectPalette(dc, palette, FALSE) == 0;
      *callFailed |= RealizePalette(dc) == GDI_ERROR;
      for (int y = 0; y < 3; ++y)
        *callFailed |= StretchDIBits(dc, 0, y * 64, 64, 64, 0, 0, 64, 64, band.bits.data(),
                                     band.Info(), DIB_RGB_COLORS, SRCCOPY) == 0;
      *callFailed |= SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE) == 0;
      // Deleting must work whether or not the recording was lost, and it comes after the default
      // palette has been selected back.
      EXPECT_TRUE(DeleteObject(palette));
      metafile = CloseMetaFile(dc);
    } else {
      EXPECT_TRUE(DeleteObject(palette));
    }
    return metafile;
  };
  bool failed = false;
  HMETAFILE whole = record(0, &failed);
  // Read straight after the run without faults, since the next call of record resets the faults.
  long allocations = Win16AllocationCount();
  ASSERT_NE(whole, 0);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(DeleteMetaFile(whole));
  ASSERT_GE(allocations, 4);  // context, storage, growth, metafile
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    bool callFailed = false;
    EXPECT_EQ(record(n, &callFailed), 0);
    // Checked in each round, not just in TearDown, so that a leak is reported under the number of
    // the allocation that caused it.
    EXPECT_EQ(Win16GetLiveCounts().total(), 0) << Win16DescribeLiveCounts(Win16GetLiveCounts());
  }
}

TEST_F(RecordTest, RecordingRefusesWhatItCannotStore) {
  EXPECT_EQ(CreateMetaFile("picture.wmf"), 0);  // memory metafiles only
  HDC surface = Win16CreateSurfaceDC(2, 2);
  // A raster context is no recording: closing it gives 0 and leaves it alive, so it still has to
  // be deleted.
  EXPECT_EQ(CloseMetaFile(surface), 0);
  EXPECT_TRUE(DeleteDC(surface));
  HDC dc = CreateMetaFile(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_METAFILE);
  EXPECT_EQ(Win16GetLiveCounts().metafiles, 1);
  // With 0 colours used an 8-bit bitmap has a full table of 256 entries, 1024 bytes. The table is
  // complete so that the compression set next is the reason for the refusal.
  Dib rle = MakeDib(2, 2, 8, 0, 4, std::vector<BYTE>(1024), {0, 0, 0, 0});
  rle.Header().biCompression = BI_RLE8;
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, rle.bits.data(), rle.Info(), DIB_RGB_COLORS,
                          SRCCOPY),
            0);
  // One bit a pixel can address two colours, and this table claims three.
  Dib tooManyColours = MakeDib(1, 1, 1, 3, 0, std::vector<BYTE>(12), {0, 0, 0, 0});
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, tooManyColours.bits.data(),
                          tooManyColours.Info(), DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  EXPECT_TRUE(DeleteDC(dc));  // the recording is dropped
  EXPECT_EQ(Win16GetLiveCounts().metafiles, 0);
}

// ---- Bytes in and out -------------------------------------------------------------

HGLOBAL BlockOf(const std::vector<BYTE>& bytes, size_t extra = 0) {
  // The block is left unlocked and belongs to the caller. The extra bytes lie behind the data and
  // are zero, which lets a test offer a block larger than its metafile.
  HGLOBAL block =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(bytes.size() + extra));
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

TEST_F(RecordTest, BitsGoOutAndComeBack) {
  std::vector<BYTE> bytes = Recorded([](HDC dc) { PatBlt(dc, 0, 0, 4, 4, BLACKNESS); });
  // Recorded deletes its metafile, so the same picture is recorded again to get a handle that can
  // be turned into a block.
  HDC dc = CreateMetaFile(nullptr);
  PatBlt(dc, 0, 0, 4, 4, BLACKNESS);
  HMETAFILE metafile = CloseMetaFile(dc);
  HGLOBAL block = GetMetaFileBits(metafile);
  ASSERT_NE(block, 0);
  EXPECT_FALSE(DeleteMetaFile(metafile));  // the handle went with its bits
  EXPECT_EQ(GlobalSize(block), bytes.size());
  EXPECT_EQ(std::memcmp(GlobalLock(block), bytes.data(), bytes.size()), 0);
  GlobalUnlock(block);
  HMETAFILE again = SetMetaFileBits(block);
  ASSERT_NE(again, 0);
  // GlobalFree returns 0 on success and its argument on failure, so getting the handle back means
  // that SetMetaFileBits has taken the block over.
  EXPECT_EQ(GlobalFree(block), block);  // the block is gone
  EXPECT_EQ(wmf::Bytes(again), bytes);
  EXPECT_TRUE(DeleteMetaFile(again));

  HGLOBAL roomier = BlockOf(bytes, 10);  // bytes behind the metafile's end are not kept
  HMETAFILE fromRoomier = SetMetaFileBits(roomier);
  ASSERT_NE(fromRoomier, 0);
  EXPECT_EQ(Win16GetMetaFileSize(fromRoomier), bytes.size());
  EXPECT_TRUE(DeleteMetaFile(fromRoomier));
  EXPECT_EQ(GetMetaFileBits(0), 0);
  EXPECT_EQ(Win16GetMetaFileData(0), nullptr);
}

TEST_F(RecordTest, SetMetaFileBitsRefusesWhatIsNotAMetafile) {
  // The smallest useful metafile: 9 words of header, a record of 4 and the end record of 3, making
  // 16. The cases change one word of it at a time.
  const std::vector<BYTE> good = FromWords({1, 9, 0x0300, 16, 0, 0, 4, 0, 0,  //
                                            4, 0, 0x0102, 1,                  // META_SETBKMODE
                                            3, 0, 0});
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    bool accepted;
  };
  // Copies the good bytes and overwrites one word, low byte first. Word 3 is the low half of
  // mtSize, and words 9 and 10 are the size of the first record.
  auto with = [&](size_t word, WORD value) {
    std::vector<BYTE> bytes = good;
    bytes[word * 2] = static_cast<BYTE>(value);
    bytes[word * 2 + 1] = static_cast<BYTE>(value >> 8);
    return bytes;
  };
  // With mtSize 13 the metafile ends exactly behind the first record, 9 + 4, and is accepted
  // without an end record. With 15 the end record is cut and it is refused. A first record of 8
  // words would reach word 17 of 16.
  const Case cases[] = {
      {"good", good, true},
      {"a disk metafile", with(0, 2), true},
      {"version 1", with(2, 0x0100), true},
      {"no end record but every record fits", with(3, 13), true},
      {"shorter than a header", std::vector<BYTE>(good.begin(), good.begin() + 17), false},
      {"truncated: mtSize past the block", std::vector<BYTE>(good.begin(), good.end() - 2), false},
      {"type 3", with(0, 3), false},
      {"header size 10", with(1, 10), false},
      {"version 2", with(2, 0x0200), false},
      {"mtSize below the header", with(3, 8), false},
      {"a record of size 0", with(9, 0), false},
      {"a record of size 2", with(9, 2), false},
      {"a record past the end", with(9, 8), false},
      {"a record size with its high word set", with(10, 1), false},
      {"mtSize cutting the end record", with(3, 15), false},
      {"a placeable file", wmf::PlaceableHeader(RECT{0, 0, 1, 1}, 96), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL block = BlockOf(c.bytes);
    HMETAFILE metafile = SetMetaFileBits(block);
    EXPECT_EQ(metafile != 0, c.accepted);
    if (metafile) {
      EXPECT_TRUE(DeleteMetaFile(metafile));
    } else {
      EXPECT_EQ(GlobalFlags(block), 0);  // unlocked, and still the caller's to free
      EXPECT_EQ(GlobalFree(block), 0);
    }
  }
  HGLOBAL block = BlockOf(good);
  // Armed after BlockOf, which locks the block itself and would otherwise meet the failure. The
  // refusal must leave the block with the caller, as the successful GlobalFree shows.
  Win16FailLock(1);
  EXPECT_EQ(SetMetaFileBits(block), 0);
  EXPECT_EQ(GlobalFree(block), 0);
}

}  // namespace

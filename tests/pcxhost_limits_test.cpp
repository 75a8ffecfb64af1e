// The host library's bounds through its C API: the work budget counted from the
// header exactly as the filter decodes (a budget of the work passes, one byte less
// is refused), and an input that changes in any way while it is imported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pcxhost.h"
#include "support/interop.h"
#include "support/pcx_builder.h"
#include "support/pcxhost_handles.h"

namespace {

namespace fs = std::filesystem;
using pcxtest::Bytes;

using pcxtest::Filter;
using pcxtest::Input;
using pcxtest::Options;
using pcxtest::Picture;

// Each test gets a newly opened filter and its own scratch directory; the file-change test writes
// its inputs there.
class LimitsApiTest : public testing::Test {
 protected:
  void SetUp() override {
    pcx_filter* filter = nullptr;
    ASSERT_EQ(pcx_filter_open(PCX_MODULE_PATH, &filter), PCX_OK) << pcx_last_message();
    // Ownership passes to filter_ only after the open has succeeded; a failed ASSERT in SetUp also
    // keeps the test body from running, so Import can count on a filter.
    filter_.reset(filter);
  }
  // Imports page `page` of `input` with `options`; the status.
  int Import(pcx_input* input, size_t page, pcx_options* options) {
    pcx_picture* out = nullptr;
    int status = pcx_import(filter_.get(), input, page, options, &out);
    // Takes ownership of whatever the import produced, so a picture is released before returning
    // and callers need only the status. It stays null if the import set nothing.
    Picture picture(out);
    return status;
  }

  Filter filter_;
  interop::ScratchDir dir_;
};

struct WorkCase {
  const char* name;
  pcxtest::PcxHeaderFields header;
  int screenDepth;
  // Expected bytes of decoding: rows times planes times bytes per plane row, and double that where
  // the picture is decoded twice. Four planes of 1 bit at width 100 need 13 bytes per row, rounded
  // up to an even 14, so 30 * 4 * 14 = 1680.
  uint64_t work;
};

// Moves only the vertical window; both ends are inclusive, so -10 to 19 is 19 + 10 + 1 = 30 rows,
// the same height as the other cases.
pcxtest::PcxHeaderFields Window(pcxtest::PcxHeaderFields header, SHORT yMin, SHORT yMax) {
  header.yMin = yMin;
  header.yMax = yMax;
  return header;
}

TEST_F(LimitsApiTest, ABudgetOfTheDecodingWorkPassesAndOneByteLessIsRefused) {
  using pcxtest::Layout;
  const WorkCase cases[] = {
      // Version 3: fixed colours, so that no palette is read from the missing end.
      {"one plane of 8 bits", Layout(3, 1, 8, 100, 30), 24, 30 * 100},
      {"two planes: twice the height of one", Layout(5, 2, 4, 100, 30), 24, 30 * 2 * 50},
      {"four planes of 1 bit", Layout(5, 4, 1, 100, 30), 24, 30 * 4 * 14},
      {"24 bits on a 24-bit screen", Layout(5, 3, 8, 100, 30), 24, 30 * 3 * 100},
      {"24 bits on an 8-bit screen: histogram, then picture", Layout(5, 3, 8, 100, 30), 8,
       2 * 30 * 3 * 100},
      {"8 bits on an 8-bit screen", Layout(3, 1, 8, 100, 30), 8, 30 * 100},
      {"a window from -10 to 19", Window(Layout(3, 1, 8, 100, 30), -10, 19), 24, 30 * 100},
  };
  for (const WorkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is a header with no picture data after it, so the expected work can come only from
    // the header fields.
    const Bytes file = pcxtest::HeaderBytes(c.header);
    // The work is unsigned, so a case must have at least 1 or the second budget would wrap to a
    // huge value.
    for (uint64_t budget : {c.work, c.work - 1}) {
      pcx_options* raw = nullptr;
      ASSERT_EQ(pcx_options_new(&raw), PCX_OK);
      Options options(raw);
      pcx_options_set_screen_depth(options.get(), c.screenDepth);
      pcx_options_set_work_budget(options.get(), budget);
      pcx_input* input = nullptr;
      ASSERT_EQ(pcx_input_open_memory(file.data(), file.size(), "hostile.pcx", &input), PCX_OK);
      Input owned(input);
      const int status = Import(input, 0, options.get());
      if (budget == c.work) {
        EXPECT_EQ(status, PCX_OK) << pcx_last_message();
      } else {
        EXPECT_EQ(status, PCX_ERR_BUDGET);
        // The message must name both figures: for a work of 3000 it ends with a budget of 2999.
        EXPECT_EQ(std::string(pcx_last_message()), "decoding it takes " + std::to_string(c.work) +
                                                       " bytes, more than the work budget of " +
                                                       std::to_string(budget));
      }
    }
  }
}

struct ChangeCase {
  const char* name;
  bool dcx;  // a DCX file, whose bytes are read whole; else a file the filter opens
  std::function<void(const fs::path&)> change;
  bool beforeTheImport = false;  // between opening the input and importing it
};

// The progress callback makes the change while the filter reads.
struct During {
  // Borrowed from the case table, which must outlive the import.
  const std::function<void(const fs::path&)>* change;
  fs::path path;
  bool done = false;
};

// Waits for a report above 3 percent, so 3 is ignored and 4 triggers the change. The done flag
// limits it to one change however many reports follow, and lets the test check that it happened.
int ChangeOnce(void* context, int percent) {
  During& during = *static_cast<During*>(context);
  if (percent > 3 && !during.done) {
    during.done = true;
    (*during.change)(during.path);
  }
  return 0;
}

TEST_F(LimitsApiTest, AnInputThatChangesInAnyWayWhileItIsImportedFails) {
  const Bytes picture =
      pcxtest::PcxBuilder(pcxtest::Layout(5, 1, 8, 300, 200)).Palette(12, {1, 2, 3}).Build();
  const fs::path other = dir_ / "other";
  const ChangeCase cases[] = {
      {"cut short", false, [](const fs::path& p) { fs::resize_file(p, 200); }},
      {"grown", false, [](const fs::path& p) { fs::resize_file(p, 5000); }},
      {"its time of change moved, the same size", false,
       [](const fs::path& p) {
         // UTIME_OMIT leaves the access time alone; only the modification time moves, while size
         // and contents stay the same.
         struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"another file renamed over its path", false,
       [&](const fs::path& p) {
         // The replacement has identical bytes, so only the file's identity and times can give it
         // away. Both paths lie in the scratch directory because a rename can't cross file
         // systems.
         fs::copy_file(p, other, fs::copy_options::overwrite_existing);
         fs::rename(other, p);
       }},
      {"a DCX file cut short", true, [](const fs::path& p) { fs::resize_file(p, 200); }},
      {"a DCX file touched", true,
       [](const fs::path& p) {
         struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"a DCX file cut short before its bytes are read", true,
       [](const fs::path& p) { fs::resize_file(p, 200); }, true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / (c.dcx ? "in.dcx" : "in.pcx");
    // Written anew for each case, since the previous one has altered or replaced the file at this
    // path.
    ASSERT_TRUE(interop::WriteBytes(path, c.dcx ? pcxtest::DcxFile({picture}) : picture));
    pcx_options* raw = nullptr;
    ASSERT_EQ(pcx_options_new(&raw), PCX_OK);
    Options options(raw);
    // The callback receives this object's address, so it must live until Import returns.
    During during{&c.change, path};
    pcx_options_set_progress(options.get(), ChangeOnce, &during);
    pcx_input* input = nullptr;
    ASSERT_EQ(pcx_input_open_file(path.c_str(), &input), PCX_OK) << pcx_last_message();
    Input owned(input);
    // Passing 100 clears the callback's threshold; done is then set, so progress reports during
    // the import change nothing more.
    if (c.beforeTheImport) ChangeOnce(&during, 100);
    // The picture wrapped in a DCX file is imported as page 1, a plain PCX file as page 0.
    EXPECT_EQ(Import(input, c.dcx ? 1 : 0, options.get()), PCX_ERR_CHANGED) << pcx_last_message();
    // Guards against a case that fails for another reason before its change was ever made.
    EXPECT_TRUE(during.done);
    EXPECT_NE(std::string(pcx_last_message()).find("the file changed while it was read"),
              std::string::npos)
        << pcx_last_message();
  }
}

}  // namespace

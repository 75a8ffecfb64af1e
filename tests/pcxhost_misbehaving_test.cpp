// Filter modules that misbehave in IMPORTGR (tests/modules/misbehaving.cpp), each
// imported through the host library in a sandboxed worker: the import fails with its
// status, the file the module would write does not appear, the host lives on and its
// next import of a real file succeeds, and the host never maps a filter module.
#include <gtest/gtest.h>
#include <pcxhost.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

const char kPicture[] = PCX_TEST_DATA_DIR "/ppmtopcx-8bit-33x17.pcx";

std::string ModulePath(const std::string& way) {
  return std::string(PCXTEST_MISBEHAVING_DIR) + "/libmisbehaving-" + way + ".so";
}

std::string Maps() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

struct Case {
  const char* way;
  int status;
  const char* says;     // in the message
  double timeout = 60;  // long enough for any that ends by itself, on a loaded machine
};

const Case kCases[] = {
    // AddressSanitizer reports the bad pointer and ends the worker with status 1.
    {"crash", PCX_ERR_WORKER, kAddressSanitizer ? "exited with status 1" : "signal SIGSEGV"},
    {"loop", PCX_ERR_WORKER, "the filter did not stop when the timeout passed", 0.5},
    // Past its address-space limit, malloc gives the module a null pointer to fill.
    {"allocate", PCX_ERR_WORKER, "signal SIGSEGV"},
    {"allocate-global", PCX_ERR_FILTER, "not enough memory (5311)"},
    // The sandbox refuses the raise; the limit the host set holds.
    {"raise-limit", PCX_ERR_WORKER, "signal SIGSEGV"},
    {"write", PCX_ERR_WORKER, "the filter tried a call the sandbox refuses: openat"},
    {"run", PCX_ERR_WORKER, "the filter tried a call the sandbox refuses: execve"},
    {"socket", PCX_ERR_WORKER, "the filter tried a call the sandbox refuses: socket"},
};

TEST(MisbehavingModules, FailWithTheirStatusAndLeaveTheHostAsItWas) {
  ASSERT_EQ(pcx_set_isolation(1), PCX_OK);
  pcx_options* options = nullptr;
  ASSERT_EQ(pcx_options_new(&options), PCX_OK);
  ASSERT_EQ(pcx_options_set_memory_budget(options, uint64_t{256} << 20), PCX_OK);
  pcx_filter* real = nullptr;
  ASSERT_EQ(pcx_filter_open(PCX_MODULE_PATH, &real), PCX_OK) << pcx_last_message();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.way);
    if (kAddressSanitizer &&
        (std::string(c.way) == "allocate" || std::string(c.way) == "raise-limit")) {
      std::printf("skipped %s: AddressSanitizer's shadow leaves no address-space limit\n", c.way);
      continue;
    }
    fs::remove(PCXTEST_WRITTEN);
    pcx_filter* filter = nullptr;
    ASSERT_EQ(pcx_filter_open(ModulePath(c.way).c_str(), &filter), PCX_OK) << pcx_last_message();
    ASSERT_EQ(pcx_options_set_timeout(options, c.timeout), PCX_OK);
    pcx_picture* picture = nullptr;
    EXPECT_EQ(pcx_import_file(filter, kPicture, options, &picture), c.status) << pcx_last_message();
    EXPECT_EQ(picture, nullptr);
    EXPECT_NE(std::string(pcx_last_message()).find(c.says), std::string::npos)
        << pcx_last_message();
    pcx_filter_close(filter);
    EXPECT_FALSE(fs::exists(PCXTEST_WRITTEN));

    ASSERT_EQ(pcx_import_file(real, kPicture, options, &picture), PCX_OK) << pcx_last_message();
    EXPECT_EQ(pcx_picture_width(picture), 33);
    pcx_picture_free(picture);
  }
  const std::string maps = Maps();
  EXPECT_EQ(maps.find("libmisbehaving-"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libpcx.so"), std::string::npos) << maps;
  pcx_filter_close(real);
  pcx_options_free(options);
}

}  // namespace

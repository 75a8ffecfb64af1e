// The help of every command, the man page and docs/usage.md come from one table of
// options (cli/help.cpp): the parser takes each option that --help lists, as a flag
// or with a value as listed, and the man page lists the same options.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/host_run.h"

namespace {

using hosttest::Outcome;
using hosttest::RunHost;

struct Listed {
  std::string name;  // "--reduce" or "-j"
  bool takesValue;
};

// The options that `pcxfilter COMMAND --help` lists, as bash completion reads them.
std::vector<Listed> ListedOptions(const std::string& help) {
  static const std::regex line("^  (-[a-zA-Z], )?(--[a-z0-9-]+)( [A-Z][A-Za-z/]*)?");
  std::vector<Listed> listed;
  std::smatch match;
  size_t at = 0;
  while (at < help.size()) {
    size_t end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    const std::string text = help.substr(at, end - at);
    at = end + 1;
    if (!std::regex_search(text, match, line)) continue;
    listed.push_back({match[2], match[3].matched});
    if (match[1].matched) listed.push_back({match[1].str().substr(0, 2), match[3].matched});
  }
  return listed;
}

const char* const kCommands[] = {"import", "batch", "render", "info", "version"};

TEST(Help, TheParserTakesEveryListedOptionAsListed) {
  for (const char* command : kCommands) {
    Outcome help = RunHost({command, "--help"});
    ASSERT_EQ(help.status, 0) << command << help.err;
    EXPECT_EQ(RunHost({"help", command}).out, help.out) << command;
    const std::vector<Listed> listed = ListedOptions(help.out);
    EXPECT_GE(listed.size(), 3u) << command;
    for (const Listed& option : listed) {
      SCOPED_TRACE(std::string(command) + " " + option.name);
      if (option.name == "--help" || option.name == "-h") continue;
      const bool isLong = option.name.starts_with("--");
      // A flag given a value is refused for that; an option with a value given an
      // empty one is refused by its own check: either way it is no unknown option.
      Outcome run = isLong ? RunHost({command, option.name + (option.takesValue ? "=" : "=x")})
                           : RunHost({command, option.name});
      EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << run.err;
      if (isLong && !option.takesValue) {
        EXPECT_NE(run.err.find("takes no value"), std::string::npos) << run.err;
      }
      if (!isLong && option.takesValue) {
        EXPECT_NE(run.err.find("needs a value"), std::string::npos) << run.err;
      }
    }
  }
}

TEST(Help, TheMainHelpAndTheManPageAgreeWithTheCommands) {
  const Outcome main = RunHost({"help"});
  EXPECT_EQ(main.status, 0);
  for (const char* command : kCommands)
    EXPECT_NE(main.out.find("  " + std::string(command)), std::string::npos);
  EXPECT_NE(main.out.find(
                "render INPUT.wmf OUTPUT       play a metafile into PNG, BMP, PPM, TIFF or PDF"),
            std::string::npos);
  EXPECT_NE(main.out.find("3 (batch) the job could not finish"), std::string::npos);

  std::ifstream in(PCX_BINARY_DIR "/docs/pcxfilter.1");
  const std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(man.empty());
  EXPECT_EQ(man.find(".\\\" options:"), std::string::npos) << "a group of options left out";
  for (const char* command : kCommands) {
    for (const Listed& option : ListedOptions(RunHost({command, "--help"}).out)) {
      std::string troff;
      for (char c : option.name) troff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(man.find(troff), std::string::npos) << command << " " << option.name;
    }
  }
  for (const char* outputs : {".B .pdf", "wmf, png, bmp, ppm, tiff and pdf"})
    EXPECT_NE(man.find(outputs), std::string::npos) << outputs;
}

}  // namespace

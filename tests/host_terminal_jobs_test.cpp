// The terminal display as a person at a shell meets it: the dialog drawn again after
// the terminal is resized and after the program is stopped and continued (Ctrl-Z,
// SIGTSTP, SIGSTOP), the terminal given back in its own modes while the program is
// stopped, and one Esc that cancels the whole command.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

constexpr char kFrame[] = "\u250C";  // the top left corner of a drawn dialog

// Nothing but the header and the palette: the filler makes the rest.
Bytes EightBitPicture(int width, int height) {
  return PcxBuilder(pcxtest::Layout(5, 1, 8, width, height)).Palette(12, {255, 0, 0}).Build();
}

bool Cooked(const std::optional<termios>& modes) {
  return modes && (modes->c_lflag & ICANON) && (modes->c_lflag & ECHO) && (modes->c_lflag & ISIG);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TerminalJobTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    EXPECT_TRUE(interop::WriteBytes(path, bytes)) << path;
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  interop::ScratchDir dir_;
};

struct StopCase {
  const char* name;
  std::function<void(hosttest::Job&)> stop;
  bool restores;  // the terminal is given back before the stop (not for SIGSTOP)
};

TEST_F(TerminalJobTest, TheDialogIsDrawnAgainAfterAResizeAndAfterAStop) {
  const std::string input = Write("small.pcx", EightBitPicture(37, 23));
  const StopCase stops[] = {
      {"Ctrl-Z", [](hosttest::Job& job) { job.Type("\x1a"); }, true},
      {"SIGTSTP", [](hosttest::Job& job) { kill(job.pid(), SIGTSTP); }, true},
      {"SIGSTOP", [](hosttest::Job& job) { kill(job.pid(), SIGSTOP); }, false},
  };
  hosttest::JobRun run =
      hosttest::RunAsJob({"import", "--prefs", input, Path("out.wmf")}, [&](hosttest::Job& job) {
        ASSERT_TRUE(job.WaitFor("Invert ")) << job.screen();
        EXPECT_FALSE(Cooked(job.Modes())) << "the dialog runs in raw mode";
        size_t mark = job.screen().size();
        job.Resize(30, 70);
        EXPECT_TRUE(job.WaitFor(kFrame, mark)) << "not drawn again after a resize";
        for (const StopCase& c : stops) {
          SCOPED_TRACE(c.name);
          mark = job.screen().size();
          c.stop(job);
          ASSERT_TRUE(job.WaitFor("[stopped]", mark)) << job.screen().substr(mark);
          if (c.restores) {
            EXPECT_TRUE(Cooked(job.Modes())) << "the terminal is not given back";
            EXPECT_NE(job.screen().find("\033[?25h", mark), std::string::npos)
                << "the cursor stays hidden";
          }
          mark = job.screen().size();
          job.Resume();
          // The rest of a drawing that the stop cut short may still come in cooked
          // mode; the cursor is hidden only once the terminal is raw again.
          ASSERT_TRUE(job.WaitFor("\033[?25l", mark)) << "the terminal is not taken back";
          EXPECT_FALSE(Cooked(job.Modes())) << "not in raw mode again";
          mark = job.screen().rfind("\033[?25l");
          EXPECT_TRUE(job.WaitFor("Invert ", mark)) << "not drawn again after a continue";
        }
        job.Type("\r");
      });
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(fs::exists(Path("out.wmf")));
}

// The number in the first match of `pattern`'s group 1, or 0.
int Number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? std::stoi(match[1]) : 0;
}

TEST_F(TerminalJobTest, OneEscCancelsTheWholeCommand) {
  // Each import waits on the held trace until the key has been typed.
  const Bytes big = hosttest::HeldImportPicture();
  const std::string dcx = Write("fax.dcx", pcxtest::DcxFile({big, big, big}));
  std::vector<std::string> inputs;
  for (const char* name : {"a.pcx", "b.pcx", "c.pcx"}) inputs.push_back(Write(name, big));
  const std::string trace = Path("trace");
  const std::vector<std::string> held{"--host-io", "--trace", trace};
  auto escOnShown = [](int master, int) { EXPECT_EQ(write(master, "\x1b", 1), 1); };

  std::vector<std::string> args{"import", dcx, Path("fax.wmf")};
  args.insert(args.begin() + 1, held.begin(), held.end());
  hosttest::TerminalRun pages = hosttest::RunOnTerminal(args, "[ Cancel ]", escOnShown, {}, trace);
  EXPECT_EQ(pages.status, 1) << pages.screen;
  EXPECT_EQ(Count(pages.screen, "cancelled"), 1u) << pages.screen;
  const int page = Number(pages.screen, "page ([123]): cancelled \\(5310\\)");
  ASSERT_NE(page, 0) << pages.screen;
  const char* rest[] = {"", "; pages 2 to 3 not started", "; page 3 not started", ""};
  EXPECT_NE(pages.screen.find("cancelled (5310)" + std::string(rest[page])), std::string::npos)
      << pages.screen;
  EXPECT_FALSE(fs::exists(Path("fax-3.wmf")));

  args = {"info"};
  args.insert(args.end(), held.begin(), held.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  hosttest::TerminalRun info = hosttest::RunOnTerminal(args, "[ Cancel ]", escOnShown, {}, trace);
  EXPECT_EQ(info.status, 1) << info.screen;
  EXPECT_EQ(Count(info.screen, "cancelled"), 1u) << info.screen;
  EXPECT_NE(info.screen.find("5310 (cancelled)"), std::string::npos) << info.screen;
  // A report for each input up to the cancelled one, then one line for the rest.
  const size_t reports = Count(info.screen, "  filter:");
  EXPECT_EQ(reports + Number(info.screen, "info: ([12]) more inputs? not started"), 3u)
      << info.screen;
}

}  // namespace

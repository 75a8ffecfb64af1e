// End-to-end tests of pcxfilter and the files around it: an input is never written
// over, closed standard descriptors, temporary names of long outputs, outputs that
// are symbolic links, temporary files left by a killed run, file names that carry
// control characters, names too long for the system, and metafiles too large.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

// A small 8-bit picture with its palette at the end.
Bytes Picture() {
  // The width is odd, so any byte of bytesPerLine beyond the thirteenth stays 0 and the padding
  // carries no stray values.
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, 13, 7);
  PcxBuilder builder(header);
  for (int y = 0; y < 7; ++y) {
    Bytes line(header.bytesPerLine, 0);
    for (int x = 0; x < 13; ++x) line[x] = BYTE(x * 3 + y);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(255 - i), BYTE(i / 2)});
  return builder.Palette(12, rgb).Build();
}

// pcxfilter with the descriptors in `closed` closed, the others as RunHost sets
// them; standard output (when open) is appended to `out`.
Outcome RunWith(const std::vector<std::string>& args, const std::vector<int>& closed,
                const fs::path& out) {
  interop::ScratchDir dir;
  const fs::path errPath = dir / "stderr";
  std::vector<std::string> argv{PCX_BINARY_DIR "/bin/pcxfilter"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    // O_APPEND without O_TRUNC keeps what the file holds. One test passes the input itself as
    // `out`, and truncating it here would change the input before pcxfilter had a chance to
    // refuse.
    int output = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || output < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(output, 1);
    dup2(err, 2);
    close(in);
    close(output);
    close(err);
    // Closing comes after the dup2 calls, which would otherwise fill the numbers again. The system
    // hands out the lowest free number, so with 1 closed the first file the program opens gets
    // descriptor 1 unless the program guards against that.
    for (int fd : closed) close(fd);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal becomes -1, which no test expects. The output text is left empty because
  // standard output went to `out`; a test that needs it reads that file.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadText(errPath)};
}

// Lists hidden names too, but nothing inside subfolders. A set makes comparisons independent of
// the order in which the system lists them.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  // Parent folders are made as needed, so a name such as "out/p.wmf" works. The check is EXPECT
  // because ASSERT can only be used in a function that returns void.
  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(interop::WriteBytes(path, bytes)) << path;
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  interop::ScratchDir dir_;
};

// ---- No input written over -----------------------------------------------------
struct OverwriteCase {
  const char* name;
  std::function<std::vector<std::string>()> args;  // also makes the files
  std::string says;
  bool stdoutIsInput = false;
};

// For each case the folder's names and file contents are taken after the arguments are built, and
// both must be unchanged after the run.
TEST_F(FilesTest, AnOutputTraceOrReportThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const Bytes picture = Picture();
  const OverwriteCase cases[] = {
      {"import: the trace is the input",
       [&] {
         return std::vector<std::string>{"import", "--trace", Path("in.pcx"), Path("in.pcx"),
                                         Path("out.wmf")};
       },
       "the trace " + Path("in.pcx") + " is the input " + Path("in.pcx") + " itself"},
      {"import: a PCX file named .png is its own output",
       [&] {
         fs::copy_file(Path("in.pcx"), Path("pic.png"));
         return std::vector<std::string>{"import", Path("pic.png"), Path("pic.png")};
       },
       "the output " + Path("pic.png") + " is the input"},
      {"import: the output is a symbolic link to the input",
       [&] {
         // The link text is relative to the folder of the link, so it leads to in.pcx beside it.
         // The two paths differ as strings and match only once the link is followed.
         fs::create_symlink("in.pcx", Path("link.png"));
         return std::vector<std::string>{"import", Path("in.pcx"), Path("link.png")};
       },
       "the output " + Path("link.png") + " is the input " + Path("in.pcx")},
      {"import: the output is a hard link to the input",
       [&] {
         // A hard link has no target to follow: both names belong to one file, so the match shows
         // in the identity of the file, not in resolved paths.
         fs::create_hard_link(Path("in.pcx"), Path("hard.wmf"));
         return std::vector<std::string>{"import", Path("in.pcx"), Path("hard.wmf")};
       },
       "the output " + Path("hard.wmf") + " is the input " + Path("in.pcx")},
      {"import: standard output is the input",
       [&] {
         // The output argument "-" names no file, so the match can be found only by looking at
         // what descriptor 1 has open.
         return std::vector<std::string>{"import", "--format", "ppm", Path("in.pcx"), "-"};
       },
       "standard output is the input " + Path("in.pcx"), true},
      {"batch: the input lies where its output goes",
       [&] {
         // Batch builds the output name from the folder and the input's stem, so p.wmf in out
         // gives out/p.wmf, the input itself.
         Write("out/p.wmf", picture);
         return std::vector<std::string>{"batch", "--out-dir", Path("out"), Path("out/p.wmf")};
       },
       "the output " + Path("out") + "/p.wmf is the input"},
      {"batch: the report is an input",
       [&] {
         return std::vector<std::string>{"batch",     "--report",   Path("in.pcx"),
                                         "--out-dir", Path("out2"), Path("in.pcx")};
       },
       "the report " + Path("in.pcx") + " is the input"},
      {"batch: an output of this shard is an input of another",
       [&] {
         // r.pcx of this shard would be written to out3/r.wmf, which is on the list for the other
         // shard. The check therefore has to cover the full list of inputs, not just those the
         // shard takes.
         Write("src/r.pcx", picture);
         Write("out3/r.wmf", picture);
         return std::vector<std::string>{"batch",     "--shard",         "0/2",
                                         "--out-dir", Path("out3"),      Path("src/r.pcx"),
                                         "--",        Path("out3/r.wmf")};
       },
       "the output " + Path("out3") + "/r.wmf is the input " + Path("out3/r.wmf")},
      {"render: the output is a link to the input",
       [&] {
         // Render needs a real metafile, so one is imported first. This runs before the names are
         // taken, so pic.wmf counts as a file that was there already.
         EXPECT_EQ(RunHost({"import", Path("in.pcx"), Path("pic.wmf")}).status, 0);
         fs::create_symlink("pic.wmf", Path("pic-link.png"));
         return std::vector<std::string>{"render", Path("pic.wmf"), Path("pic-link.png")};
       },
       "the output " + Path("pic-link.png") + " is the input " + Path("pic.wmf")},
      {"info: the trace is an input",
       [&] {
         return std::vector<std::string>{"info", "--trace", Path("in.pcx"), Path("in.pcx")};
       },
       "the trace " + Path("in.pcx") + " is the input"},
  };
  for (const OverwriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    Write("in.pcx", picture);
    // This call must come before the snapshot, since it also makes files; otherwise they would
    // look like files made by the run.
    std::vector<std::string> args = c.args();
    const std::set<std::string> names = Names(dir_.path());
    std::map<std::string, Bytes> before;
    // is_regular_file follows links, so link.png is kept with the bytes of in.pcx, while a folder
    // such as out gets no entry.
    for (const std::string& name : names)
      if (fs::is_regular_file(Path(name))) before[name] = interop::ReadBytes(Path(name));
    interop::ScratchDir elsewhere;
    Outcome run =
        RunWith(args, {}, c.stdoutIsInput ? fs::path(Path("in.pcx")) : elsewhere / "stdout");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" itself; an input is never written over"), std::string::npos);
    EXPECT_EQ(Names(dir_.path()), names) << "a file was made";
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(interop::ReadBytes(Path(name)), bytes) << name;
  }
}

// ---- Standard descriptors ------------------------------------------------------
TEST_F(FilesTest, ClosedStandardDescriptorsAreTakenByNoFileTheProgramOpens) {
  const std::string input = Write("in.pcx", Picture());
  // With descriptor 1 closed, an unguarded open of the trace would get number 1, and the picture
  // written to standard output would land in the trace. Instead the write must fail with EBADF.
  Outcome closedOut =
      RunWith({"import", "--trace", Path("trace.txt"), "--format", "ppm", input, "-"},
              {STDOUT_FILENO}, Path("ignored"));
  EXPECT_EQ(closedOut.status, 1);
  EXPECT_EQ(closedOut.err, "pcxfilter: standard output: cannot write: Bad file descriptor\n");
  const std::string trace = ReadText(Path("trace.txt"));
  EXPECT_TRUE(trace.starts_with("msg ")) << trace.substr(0, 16);
  EXPECT_EQ(trace.find("P6\n"), std::string::npos) << "the picture went into the trace";

  // The same with descriptor 2: nothing has to be reported here, so the run succeeds although
  // standard error is closed.
  Outcome closedErr = RunWith({"import", "--trace", Path("trace2.txt"), input, Path("out.ppm")},
                              {STDERR_FILENO}, Path("ignored"));
  EXPECT_EQ(closedErr.status, 0);
  EXPECT_TRUE(ReadText(Path("trace2.txt")).starts_with("msg "));
  EXPECT_TRUE(ReadText(Path("out.ppm")).starts_with("P6\n"));

  Outcome closedIn = RunWith({"import", "-", Path("in.wmf")}, {STDIN_FILENO}, Path("ignored"));
  EXPECT_EQ(closedIn.status, 1) << closedIn.err;
  EXPECT_FALSE(fs::exists(Path("in.wmf")));
}

// ---- Temporary files -----------------------------------------------------------
TEST_F(FilesTest, OutputsWithNamesUpToTheLongestTheFolderTakesAreWritten) {
  const std::string input = Write("in.pcx", Picture());
  // A temporary name adds a dot, a tag, the host, the process and six characters to the output's
  // name, so it would outgrow the usual limit of 255 bytes before the output itself does.
  for (size_t length : {200u, 247u, 248u, 251u, 255u}) {
    for (const char* extension : {".wmf", ".ppm"}) {
      SCOPED_TRACE(std::to_string(length) + extension);
      fs::remove_all(Path("out"));
      fs::create_directories(Path("out"));
      const std::string name = std::string(length - 4, 'n') + extension;
      Outcome run = RunHost({"import", input, Path("out/" + name)});
      EXPECT_EQ(run.status, 0) << run.err;
      // The listing has hidden names too, so this also shows that no temporary file stayed.
      EXPECT_EQ(Names(Path("out")), std::set<std::string>{name});
    }
  }
}

std::string HostName() {
  char name[256] = {};
  // gethostname need not terminate a name it cuts; the zeroed array and the spared last byte make
  // sure of the end.
  gethostname(name, sizeof name - 1);
  return name;
}

pid_t GonePid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Reaping the child matters: until then it is a zombie and its number still counts as a process.
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(FilesTest, TemporaryFilesOfAKilledRunAreRemovedByTheNextRunIntoTheFolder) {
  const std::string input = Write("in.pcx", Picture());
  const std::string host = HostName();
  const std::string gone = std::to_string(GonePid());
  const std::string alive = std::to_string(getpid());
  // The one file to be removed: hidden, tagged, of this host, of a process that is gone, and
  // locked by no one. Each name in `kept` fails at least one of these points.
  const std::string abandoned = ".a.wmf.pcxtmp-" + host + "-" + gone + "-Ab12Cd";
  const std::string locked = ".b.wmf.pcxtmp-" + host + "-" + gone + "-Ef34Gh";
  const std::set<std::string> kept = {
      ".c.wmf.pcxtmp-" + host + "-" + alive + "-Ij56Kl",      // its process still runs
      ".d.wmf.pcxtmp-elsewhere.example-" + gone + "-Mn78Op",  // made on another host
      locked,                                                 // its writer holds the lock
      ".e.wmf.Qr90St",                                        // not ours
      "f.pcxtmp-" + host + "-" + gone + "-Uv12Wx",            // not hidden: not ours
  };
  for (const char* command : {"import", "batch"}) {
    SCOPED_TRACE(command);
    fs::remove_all(Path("out"));
    Write("out/" + abandoned, {1, 2, 3});
    for (const std::string& name : kept) Write("out/" + name, {4, 5, 6});
    int holder = open(Path("out/" + locked).c_str(), O_RDONLY);
    // The lock belongs to this open of the file, so a separate open by the program conflicts with
    // it. A failed open gives -1, which flock rejects, so the check covers both calls.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    Outcome run = std::string(command) == "import"
                      ? RunHost({"import", input, Path("out/in.wmf")})
                      : RunHost({"batch", "-q", "--out-dir", Path("out"), input});
    close(holder);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> want = kept;
    want.insert("in.wmf");
    EXPECT_EQ(Names(Path("out")), want);
  }
}

// ---- Outputs that are symbolic links -------------------------------------------
struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // name, what it points at
  const char* target;                                      // the file written, "" for none
  const char* says;
};

TEST_F(FilesTest, AnOutputThatIsASymbolicLinkIsWrittenThroughToItsTarget) {
  const std::string input = Write("in.pcx", Picture());
  ASSERT_EQ(RunHost({"import", input, Path("want.wmf")}).status, 0);
  const Bytes want = interop::ReadBytes(Path("want.wmf"));
  // Relative links are followed from the folder of each link: out.wmf leads to links/sub/hop.wmf,
  // and "../end.wmf" from there to links/end.wmf. Taken from the folder of out.wmf it would lie
  // outside links.
  const LinkCase cases[] = {
      {"a link to a file", {{"out.wmf", "old.wmf"}}, "old.wmf", ""},
      {"a dangling link", {{"out.wmf", "new.wmf"}}, "new.wmf", ""},
      {"a link into a folder, relative", {{"out.wmf", "sub/deep.wmf"}}, "sub/deep.wmf", ""},
      {"a link to a link",
       {{"out.wmf", "sub/hop.wmf"}, {"sub/hop.wmf", "../end.wmf"}},
       "end.wmf",
       ""},
      {"links in a ring",
       {{"out.wmf", "ring.wmf"}, {"ring.wmf", "out.wmf"}},
       "",
       "cannot create: Too many levels of symbolic links"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("links"));
    fs::create_directories(Path("links/sub"));
    Write("links/old.wmf", {'o', 'l', 'd'});
    for (const auto& [name, to] : c.links) fs::create_symlink(to, Path("links/" + name));
    Outcome run = RunHost({"import", input, Path("links/out.wmf")});
    EXPECT_EQ(run.status, *c.target ? 0 : 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Renaming a temporary file over out.wmf would put a plain file in place of the link; the
    // write has to go to the end of the chain.
    EXPECT_TRUE(fs::is_symlink(Path("links/out.wmf"))) << "the link was replaced";
    if (*c.target) {
      EXPECT_EQ(interop::ReadBytes(Path("links/") + c.target), want);
    }
    if (std::string(c.target) != "old.wmf") {
      EXPECT_EQ(interop::ReadBytes(Path("links/old.wmf")), (Bytes{'o', 'l', 'd'}));
    }
  }
}

// ---- Names -----------------------------------------------------------------------
TEST_F(FilesTest, ControlCharactersInNamesAreShownEscaped) {
  // Covers the escape character, 0x9b as a lone byte and as the UTF-8 pair c2 9b, a byte that
  // UTF-8 never uses, tab and newline. The last pair, c3 a9, is a printable letter and comes
  // through unescaped.
  const std::string name = "red\x1b[31m\x9b\xc2\x9b\xff\t\n\xc3\xa9.pcx";
  const std::string shown = "red\\x1b[31m\\x9b\\xc2\\x9b\\xff\\t\\n\xc3\xa9.pcx";
  // This run must come before the file is written below, since it expects the open to fail.
  Outcome missing = RunHost({"import", Path(name), Path("out.wmf")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "pcxfilter: " + Path(shown) + ": cannot open: No such file or directory\n");

  // in.pcx does not exist here, yet the status is 2 and not 1: the output's name is refused before
  // the missing input is reported.
  Outcome usage = RunHost({"import", Path("in.pcx"), Path("x\x1b[2J.xyz")});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("'" + Path("x\\x1b[2J.xyz") + "'"), std::string::npos) << usage.err;

  const std::string input = Write(name, Picture());
  Outcome info = RunHost({"info", input});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(info.out.starts_with(Path(shown) + "\n")) << info.out;

  Write("cut" + name, pcxtest::HeaderBytes(pcxtest::Layout(5, 1, 1, 64, 8)));  // no line
  Outcome batch = RunHost({"batch", "-q", "--out-dir", Path("out"), Path("cut" + name)});
  EXPECT_EQ(batch.status, 0);
  EXPECT_EQ(batch.err, "pcxfilter: " + Path("cut" + shown) +
                           ": the file ends before the picture does; the rest is filler\n");
}

TEST_F(FilesTest, ANameTooLongForTheSystemGivesItsRealError) {
  const std::string name = std::string(17 * 1024 * 1024, 'a').append(".pcx");
  // The extra byte is the terminating zero that ends a name in the list. A file carries the list
  // because a name of 17825796 bytes does not fit on a command line.
  const Bytes list(name.c_str(), name.c_str() + name.size() + 1);
  const std::string path = Write("long.list", list);
  Outcome run = RunHost({"batch", "-q", "--files0-from", path, "--out-dir", Path("out"), "--report",
                         Path("report.jsonl")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(": cannot open: File name too long\n"), std::string::npos)
      << run.err.substr(run.err.size() - std::min<size_t>(run.err.size(), 200));
  EXPECT_EQ(run.err.find("signal"), std::string::npos);
  const std::string report = ReadText(Path("report.jsonl"));
  EXPECT_NE(report.find("\"status\":\"failed\""), std::string::npos);
  EXPECT_NE(report.find("File name too long"), std::string::npos);
}

TEST_F(FilesTest, AMetafileOverTwoGigabytesIsTooLarge) {
  // The header of a metafile of 2^31 + 100 bytes, the rest a hole in the file.
  const uint64_t size = (uint64_t{1} << 31) + 100;
  // 2147483748 bytes are 1073741874 words, hex 40000032, stored below low byte first as 32 00 00
  // 40. The count of words fits in 32 bits; it is the size in bytes that exceeds 2147483647.
  const uint32_t words = static_cast<uint32_t>(size / 2);
  Bytes header = {
      1, 0, 9, 0, 0, 3, BYTE(words), BYTE(words >> 8), BYTE(words >> 16), BYTE(words >> 24), 0, 0,
      3, 0, 0, 0, 0, 0};
  const std::string path = Write("huge.wmf", header);
  fs::resize_file(path, size);
  Outcome run = RunHost({"render", path, Path("huge.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "pcxfilter: " + path + ": too large: " + std::to_string(size) +
                         " bytes, more than the 2147483647 a metafile can hold\n");
  EXPECT_FALSE(fs::exists(Path("huge.png")));
}

}  // namespace

// End-to-end tests of pcxfilter batch at scale: input lists, shards of one list,
// folder trees, existing outputs, resuming with --skip-existing, exit statuses,
// signals, and the JSON-lines report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/batch_run.h"
#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using batchtest::AwaitReader;
using batchtest::Holders;
using batchtest::ProgramSays;
using batchtest::ReadersGone;
using batchtest::RecipeBlock;
using hosttest::HostProcess;
using hosttest::HostSetup;
using hosttest::Lines;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

// A small 8-bit picture with its palette at the end; `seed` varies its pixels.
Bytes Picture(int seed) {
  // The width also grows with the seed, so pictures of different seeds differ in size as well as
  // in pixels: seed 1 gives 14 by 7, seed 10 gives 23 by 7.
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, 13 + seed, 7);
  PcxBuilder builder(header);
  for (int y = 0; y < 7; ++y) {
    // A line has the header's bytesPerLine, which may be more than the width; bytes past the last
    // pixel stay zero.
    Bytes line(header.bytesPerLine, 0);
    for (int x = 0; x < 13 + seed; ++x) line[x] = BYTE(x * seed + y);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(i * seed), BYTE(255 - i)});
  // A PCX file marks its 256-colour palette with a byte of 12, followed by the 768 bytes collected
  // above.
  return builder.Palette(12, rgb).Build();
}

// A picture of `width` by `height` whose pixels tell it from the others.
Bytes SizedPicture(int width, int height) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, width, height);
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    Bytes line(header.bytesPerLine, 0);
    // Pixels depend on the position alone and wrap at 256, so it is the size that tells two of
    // these pictures apart.
    for (int x = 0; x < width; ++x) line[x] = BYTE(x + 3 * y);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(255 - i), BYTE(i / 2)});
  return builder.Palette(12, rgb).Build();
}

// Gives each test a scratch folder of its own and the helpers to fill it and read it back. Inputs
// are written with Write, Fifo and List, the program is run as a separate process, and the results
// are read with Tree, Folder and ReadReport, which return maps so that a whole folder or report
// can be compared at once.
class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests may use the program's path
    // without checking it again.
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  // Makes the missing parent folders and returns the full path, so that a call can stand directly
  // in a list of inputs. The name is relative to the scratch folder.
  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(interop::WriteBytes(path, bytes)) << path;
    return path;
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  // A named pipe as an input holds its worker at a known point: the worker waits for bytes until
  // the test writes them, closes its end or sends a signal. The path must be free, because mkfifo
  // fails on an existing one.
  std::string Fifo(const std::string& name) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }
  // Every file under a folder, by its path there, with its contents.
  std::map<std::string, std::string> Tree(const std::string& name) const {
    // Empty folders do not show in the result, since regular files alone are entered. Linked
    // folders are not descended into, which is the default of the recursive iterator.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Path(name)))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), Path(name))] = ReadText(entry.path());
    return files;
  }
  // A list file of `inputs`, ended by NUL bytes or by newlines.
  std::string List(const std::string& name, const std::vector<std::string>& inputs, bool nul) {
    // The end mark follows every path, the last one included.
    Bytes text;
    for (const std::string& input : inputs) {
      text.insert(text.end(), input.begin(), input.end());
      text.push_back(nul ? '\0' : '\n');
    }
    return Write(name, text);
  }
  // The files of a folder, by name, with their contents.
  std::map<std::string, std::string> Folder(const std::string& name) const {
    // Takes the entries of one level and also names that start with a dot, so a temporary file
    // left behind makes a comparison fail.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(Path(name)))
      files[entry.path().filename()] = ReadText(entry.path());
    return files;
  }
  // The lines of a report by input, the scratch folder left out of every path.
  // Python's json module reads each line where it is installed: it refuses a line
  // that is not JSON, or not UTF-8.
  std::map<std::string, std::string> ReadReport(const std::string& name) {
    static const char kScript[] =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    r = json.loads(line)\n"
        "    assert isinstance(r['seconds'], float) and isinstance(r['outputs'], list)\n";
    // Without Python the checks below still run, but the text of a line is then not parsed as
    // JSON.
    if (interop::Have(interop::Peer::Python)) {
      std::string err;
      EXPECT_EQ(interop::Run({"python3", "-c", kScript, Path(name)}, {}, &err), 0) << err;
    }
    std::map<std::string, std::string> lines;
    const std::string folder = dir_.path().string() + "/";
    for (std::string line : Lines(ReadText(Path(name)))) {
      // Repeated until no mention is left, since the folder also occurs in the outputs and in the
      // messages of a line.
      for (size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
      const std::string head = "{\"input\":\"";
      EXPECT_TRUE(line.starts_with(head)) << line;
      std::string input = line.substr(head.size(), line.find("\",\"status\"") - head.size());
      // An input may have a single line here, so a report that several runs appended to has to be
      // read with Lines instead.
      EXPECT_FALSE(lines.count(input)) << input << " twice";
      lines[input] = line;
    }
    return lines;
  }
  static std::string Status(const std::string& line) {
    // The 10 is the length of the searched text, so the value starts right behind its opening
    // quote.
    size_t at = line.find("\"status\":\"") + 10;
    return line.substr(at, line.find('"', at) - at);
  }

  interop::ScratchDir dir_;
};

TEST_F(BatchTest, ShardsOfOneListImportEveryInputOnceAsOneRunDoes) {
  std::vector<std::string> inputs;
  for (int i = 1; i <= 5; ++i)
    inputs.push_back(Write("in/p" + std::to_string(i) + ".pcx", Picture(i)));
  // A newline in a name is why the list is ended by NUL bytes; in a list of one path a line this
  // name would break in two.
  inputs.push_back(Write("in/two\nlines.pcx", Picture(6)));
  inputs.push_back(Write("in/c.dcx", pcxtest::DcxFile({Picture(7), Picture(8)})));
  // 300 bytes of 7 do not start a PCX file, so this input fails in every run and gives the status
  // 1 below.
  inputs.push_back(Write("in/bad.pcx", Bytes(300, 7)));
  // a.dcx's page 1 output is a-1.pcx's output, whichever shard sees which.
  inputs.push_back(Write("in/a.dcx", pcxtest::DcxFile({Picture(9)})));
  inputs.push_back(Write("in/a-1.pcx", Picture(10)));
  const std::string list = List("list0", inputs, true);
  Outcome whole = RunHost({"batch", "-q", "--files0-from", list, "--to", "wmf,ppm", "--out-dir",
                           Path("whole"), "--report", Path("whole.jsonl")});
  // Two inputs fail, bad.pcx and a.dcx, whose page output has the name that a-1.pcx needs. The
  // rest are still imported.
  EXPECT_EQ(whole.status, 1);
  const std::map<std::string, std::string> wanted = Folder("whole");
  for (const char* name : {"p1.wmf", "two\nlines.ppm", "c-1.wmf", "c-2.ppm", "a-1.wmf"})
    EXPECT_TRUE(wanted.count(name)) << name;
  // The pages of a DCX file get numbered names, so a plain a.wmf would mean that the number was
  // lost.
  EXPECT_FALSE(wanted.count("a.wmf") || wanted.count("bad.wmf"));
  const std::map<std::string, std::string> report = ReadReport("whole.jsonl");
  EXPECT_EQ(report.size(), inputs.size());
  // The DCX file gives way although it comes first in the list. Since the shards must decide this
  // alike, the outcome cannot depend on which input is imported first.
  EXPECT_EQ(Status(report.at("in/a.dcx")), "failed");
  EXPECT_EQ(Status(report.at("in/c.dcx")), "ok");
  EXPECT_TRUE(report.count("in/two\\u000alines.pcx"));

  // The ten inputs are dealt out in turn. a.dcx is at position 8 and a-1.pcx at position 9, so
  // they fall to shards 2 and 0, and neither shard imports both.
  const size_t kShards = 3;
  std::map<std::string, std::string> shards;
  for (size_t k = 0; k < kShards; ++k) {
    SCOPED_TRACE("shard " + std::to_string(k));
    std::string name = "shard" + std::to_string(k) + ".jsonl";
    Outcome run = RunHost({"batch", "-q", "--files0-from", list, "--to", "wmf,ppm", "--shard",
                           std::to_string(k) + "/" + std::to_string(kShards), "--out-dir",
                           Path("shards"), "--report", Path(name)});
    // A shard ends with 0 or 1, depending on whether one of the failing inputs fell to it.
    EXPECT_LE(run.status, 1) << run.err;
    std::map<std::string, std::string> lines = ReadReport(name);
    // Rounds up the share of shard k: with 10 inputs and 3 shards, (10 - 0 + 2) / 3 is 4 for shard
    // 0, and the other two get 3 each.
    EXPECT_EQ(lines.size(), (inputs.size() - k + kShards - 1) / kShards);
    for (const auto& [input, line] : lines) {
      // The insertion fails if an earlier shard had the input; together with the count after the
      // loop this shows that each input was taken exactly once.
      EXPECT_TRUE(shards.emplace(input, Status(line)).second) << input << " in two shards";
      EXPECT_EQ(Status(line), Status(report.at(input))) << input;
    }
  }
  EXPECT_EQ(shards.size(), inputs.size());
  // The three shards wrote into one folder, and their outputs must equal those of the single run,
  // byte for byte.
  EXPECT_EQ(Folder("shards"), wanted);

  // The same list one path a line, and on the command line, gives the same.
  std::vector<std::string> firstThree(inputs.begin(), inputs.begin() + 3);
  // Three inputs come from a newline list and the fourth from the command line, so the two sources
  // are shown to add up.
  Outcome listed = RunHost({"batch", "-q", "--files-from", List("list", firstThree, false),
                            "--out-dir", Path("listed"), "--to", "wmf,ppm", inputs[3]});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const char* name : {"p1.wmf", "p2.ppm", "p3.wmf", "p4.ppm"})
    EXPECT_EQ(Folder("listed")[name], wanted.at(name)) << name;
}

TEST_F(BatchTest, SkipExistingAfterAnInterruptedRunFinishesTheRestOnly) {
  std::vector<std::string> inputs;
  for (int i = 1; i <= 6; ++i)
    inputs.push_back(Write("in/p" + std::to_string(i) + ".pcx", Picture(i)));
  inputs.push_back(Write("in/d.dcx", pcxtest::DcxFile({Picture(7), Picture(8)})));
  // Ends with --out-dir on purpose: the lambda below pushes the folder as the very next argument.
  const std::vector<std::string> common = {"batch", "-q", "--to", "wmf,ppm", "--out-dir"};
  auto batch = [&](const std::string& out, std::vector<std::string> extra,
                   const std::vector<std::string>& which) {
    std::vector<std::string> args = common;
    args.push_back(Path(out));
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), which.begin(), which.end());
    return RunHost(args);
  };
  // The uninterrupted run that the resumed folder is compared with at the end.
  ASSERT_EQ(batch("clean", {}, inputs).status, 0);
  // The run that stopped: p1 to p3 done, p3 without its PPM, page 2 of d without
  // either output, and a temporary file of p4 left by the killed worker.
  ASSERT_EQ(batch("out", {}, {inputs[0], inputs[1], inputs[2], inputs[6]}).status, 0);
  fs::remove(Path("out/p3.ppm"));
  fs::remove(Path("out/d-2.wmf"));
  fs::remove(Path("out/d-2.ppm"));
  Write("out/.p4.wmf.x1Y2z3", Bytes(10, 1));
  Write("out/p1.wmf", Bytes{'d', 'o', 'n', 'e'});  // a rewrite would show

  Outcome resumed = batch("out", {"--skip-existing", "--report", Path("r.jsonl")}, inputs);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  std::map<std::string, std::string> statusOf;
  for (const auto& [input, line] : ReadReport("r.jsonl")) statusOf[input] = Status(line);
  // p3 lacks one of its two outputs and d.dcx lacks those of one page, and each is imported again
  // as a whole. An input is skipped when all its outputs are there.
  EXPECT_EQ(statusOf, (std::map<std::string, std::string>{{"in/p1.pcx", "skipped"},
                                                          {"in/p2.pcx", "skipped"},
                                                          {"in/p3.pcx", "ok"},
                                                          {"in/p4.pcx", "ok"},
                                                          {"in/p5.pcx", "ok"},
                                                          {"in/p6.pcx", "ok"},
                                                          {"in/d.dcx", "ok"}}));
  std::map<std::string, std::string> out = Folder("out");
  // The planted text is still there, so the skipped input's output was not written again.
  EXPECT_EQ(out["p1.wmf"], "done");
  // The planted temporary is left out of the comparison, whether or not the run removed it.
  out.erase(".p4.wmf.x1Y2z3");
  // The planted text has served its purpose; the clean output takes its place so that the two
  // folders can be compared whole.
  out["p1.wmf"] = Folder("clean")["p1.wmf"];
  EXPECT_EQ(out, Folder("clean"));
  Outcome again = RunHost({"batch", "--skip-existing", "--out-dir", Path("out"), "--to", "wmf,ppm",
                           inputs[0], inputs[5]});
  EXPECT_EQ(again.status, 0);
  // Run without -q, so a summary is expected even when there was nothing to import.
  EXPECT_EQ(again.err, "pcxfilter: 0 imported, 0 failed, 2 skipped\n");
}

TEST_F(BatchTest, ReportHasOneValidLinePerInputAlsoForFailures) {
  const std::vector<std::string> inputs = {
      Write("in/good.pcx", Picture(1)),
      Write("in/bad.pcx", Bytes(300, 7)),
      Write("in/text.pcx", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}),
      Path("in/missing\xff.pcx"),
      Write("other/good.pcx", Picture(2)),
      Write("in/d.dcx",
            [] {
              // Page number 1, counted from 0, gets a wrong first byte: page 2 fails while pages 1
              // and 3 still import.
              Bytes dcx = pcxtest::DcxFile({Picture(3), Picture(4), Picture(5)});
              dcx[pcxtest::DcxOffset(dcx, 1)] = 0;
              return dcx;
            }()),
      Write("in/short.pcx", pcxtest::HeaderBytes(pcxtest::Layout(5, 1, 1, 64, 8))),
  };
  std::vector<std::string> args = {"batch", "-j",  "2",        "--out-dir",    Path("out"),
                                   "--to",  "wmf", "--report", Path("r.jsonl")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  Outcome run = RunHost(args);
  EXPECT_EQ(run.status, 1);
  // Of the seven inputs good.pcx and short.pcx are imported, the latter with a warning. The other
  // five fail, each for a reason of its own.
  EXPECT_TRUE(run.err.ends_with("pcxfilter: 2 imported, 1 with warnings, 5 failed\n")) << run.err;
  const std::map<std::string, std::string> lines = ReadReport("r.jsonl");
  ASSERT_EQ(lines.size(), inputs.size());
  // The result is null where the filter did not get to answer: the missing file and the input
  // whose output name was taken have neither a result nor a size. A damaged DCX file still lists
  // the outputs of its good pages. short.pcx is a bare PCX header, hence the size of 128.
  const std::pair<std::string, std::string> wants[] = {
      {"in/good.pcx", R"("status":"ok","result":0,"outputs":["out/good.wmf"],"size":)"},
      {"in/bad.pcx", R"("status":"failed","result":5301,"outputs":[],"size":)"},
      {"in/text.pcx", R"("status":"failed","result":5309,"outputs":[],"size":6,)"},
      {"in/missing\\ufffd.pcx", R"("status":"failed","result":null,"outputs":[],"size":null,)"},
      {"other/good.pcx", R"("status":"failed","result":null,"outputs":[],"size":null,)"},
      {"in/d.dcx",
       R"("status":"failed","result":5301,"outputs":["out/d-1.wmf","out/d-3.wmf"],"size":)"},
      {"in/short.pcx", R"("status":"ok","result":0,"outputs":["out/short.wmf"],"size":128,)"},
  };
  // Goes with wants by position, so a case must be added to both arrays at the same place. The raw
  // strings need the x in their delimiter because some messages contain a closing bracket followed
  // by a quote.
  const std::pair<std::string, std::string> errors[] = {
      {"in/good.pcx", R"x("errors":[],"warnings":[]})x"},
      {"in/bad.pcx",
       R"x("errors":["pcxfilter: in/bad.pcx: not a PCX picture this filter reads (5301)"],"warnings":[]})x"},
      {"in/text.pcx",
       R"x("errors":["pcxfilter: in/text.pcx: not a PCX file (its first byte is 0x68; the filter answered 5309)"],"warnings":[]})x"},
      {"in/missing\\ufffd.pcx", R"x(: cannot open: No such file or directory"],"warnings":[]})x"},
      {"other/good.pcx",
       R"x("errors":["pcxfilter: other/good.pcx: its output out/good.wmf is also the output of in/good.pcx"],"warnings":[]})x"},
      {"in/d.dcx",
       R"x("errors":["pcxfilter: in/d.dcx: page 2: not a PCX picture this filter reads (5301)"],"warnings":[]})x"},
      {"in/short.pcx",
       R"x("errors":[],"warnings":["pcxfilter: in/short.pcx: the file ends before the picture does; the rest is filler"]})x"},
  };
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(wants[i].first);
    ASSERT_TRUE(lines.count(wants[i].first));
    const std::string& line = lines.at(wants[i].first);
    // The middle of the line is searched and its end compared exactly. The seconds lie between the
    // two and are left out, since they differ from run to run.
    EXPECT_NE(line.find(wants[i].second), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(errors[i].second)) << line;
  }
}

struct UsageCase {
  // Follows batch and --out-dir, which the loop puts in front.
  std::vector<std::string> args;
  int status;
  const char* says;
};

TEST_F(BatchTest, ShardsAndListsAreChecked) {
  const std::string pcx = Write("a.pcx", Picture(1));
  // Shards count from 0, so 3/3 is out of range and 0/0 has no valid shard. Mistakes on the
  // command line end with 2, while a list file that cannot be opened, or that holds a NUL byte,
  // ends with 1. That name is built with its length, 7, because the literal would otherwise end at
  // its NUL byte.
  const UsageCase cases[] = {
      {{"--shard", "3/3", pcx}, 2, "--shard: takes K/N, N shards and this one K, with 0 <= K < N"},
      {{"--shard", "0/0", pcx}, 2, "--shard: takes K/N"},
      {{"--shard", "1", pcx}, 2, "--shard: takes K/N"},
      {{"--shard", "-1/2", pcx}, 2, "--shard: takes K/N"},
      {{"--files-from", "-", "--files0-from", "-"}, 2, "standard input can be read only once"},
      {{"--files-from", Path("none")}, 1, "none: cannot open: No such file or directory"},
      {{"--files-from", List("dash", {"-"}, false)}, 2, "reads files only"},
      {{"--files-from", List("nul", {"a.pcx", std::string("b\0c.pcx", 7)}, false)},
       1,
       "nul: line 2 holds a NUL byte (--files0-from reads paths ended by NUL bytes)"},
      {{}, 2, "needs --out-dir DIR and at least one INPUT or --files-from FILE"},
      {{"--skip-existing", "--overwrite", pcx},
       2,
       "--skip-existing and --overwrite exclude each other"},
      {{"--tree", "", pcx}, 2, "--tree: needs a folder"},
  };
  for (const UsageCase& c : cases) {
    std::vector<std::string> args{"batch", "--out-dir", Path("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.says);
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // A shard that the list leaves empty has nothing to do.
  Outcome empty = RunHost({"batch", "--shard", "5/8", "--out-dir", Path("out"), pcx});
  EXPECT_EQ(empty.status, 0) << empty.err;
  // The single input is at position 0 and belongs to shard 0 of 8. Shard 5 succeeds with nothing
  // done, so a short list does not fail the spare shards of a job.
  EXPECT_EQ(empty.err, "pcxfilter: 0 imported, 0 failed\n");
}

// ---- Trees ------------------------------------------------------------------------

TEST_F(BatchTest, TreeMirrorsNamesWithFoldersSpacesNewlinesAndDashes) {
  const std::vector<std::string> names = {"top.pcx", "sub dir/with space.pcx",
                                          "sub dir/deeper/two\nlines.pcx", "-dash/-lead.pcx",
                                          "d/fax.dcx"};
  // Maps the path expected under the output folder to its bytes. They come from importing each
  // input alone, so the test checks both the place and the contents.
  std::map<std::string, std::string> wanted;
  fs::create_directories(Path("ref"));
  for (size_t i = 0; i < names.size(); ++i) {
    const bool dcx = names[i].ends_with(".dcx");
    Write("scans/" + names[i],
          dcx ? pcxtest::DcxFile({Picture(1), SizedPicture(9, 4)}) : Picture(int(i) + 2));
    const std::string stem = names[i].substr(0, names[i].rfind('.'));
    // The references are named by index, which keeps the spaces, newlines and dashes under test
    // out of them.
    RunHost({"import", "-q", Path("scans/" + names[i]), Path("ref/" + std::to_string(i) + ".wmf"),
             Path("ref/" + std::to_string(i) + ".ppm")});
    for (const std::string ext : {".wmf", ".ppm"}) {
      if (!dcx) {
        wanted[stem + ext] = ReadText(Path("ref/" + std::to_string(i) + ext));
        continue;
      }
      // Importing a DCX file to 4.wmf writes 4-1.wmf and 4-2.wmf, and the tree is expected to
      // number its outputs in the same way.
      for (const char* page : {"-1", "-2"})
        wanted[stem + page + ext] = ReadText(Path("ref/" + std::to_string(i) + page + ext));
    }
  }
  // Relative names, spelt in several ways, from the scratch folder.
  Outcome relative = RunHost(
      {"batch", "-q", "--tree", "scans", "--out-dir", "out", "--to", "wmf,ppm", "--report",
       "r.jsonl", "--", "scans/top.pcx", "./scans/sub dir/with space.pcx",
       "scans//sub dir/deeper/two\nlines.pcx", "scans/-dash/../-dash/-lead.pcx", "scans/d/fax.dcx"},
      HostSetup{.cwd = dir_.path()});
  EXPECT_EQ(relative.status, 0) << relative.err;
  // Whatever way an input was spelt, it must land on the same mirrored path, without doubled
  // slashes or dots in it.
  EXPECT_EQ(Tree("out"), wanted);
  const std::string report = ReadText(Path("r.jsonl"));
  for (const char* output : {R"("outputs":["out/sub dir/deeper/two\u000alines.wmf")",
                             R"("outputs":["out/-dash/-lead.wmf","out/-dash/-lead.ppm"])",
                             R"("outputs":["out/d/fax-1.wmf","out/d/fax-1.ppm","out/d/fax-2.wmf")"})
    EXPECT_NE(report.find(output), std::string::npos) << output << " in " << report;

  // Absolute names from a list, the tree's base spelt in several ways.
  std::vector<std::string> absolute;
  for (const std::string& name : names) absolute.push_back(Path("scans/" + name));
  const std::string list = List("list", absolute, true);
  // The last spelling goes through out/.., which resolves because the run above has made that
  // folder.
  const std::string bases[] = {Path("scans"), Path("scans").string() + "/",
                               Path("scans").string() + "/.", Path("out/../scans")};
  for (size_t i = 0; i < std::size(bases); ++i) {
    SCOPED_TRACE(bases[i]);
    const std::string out = "out" + std::to_string(i);
    Outcome run = RunHost({"batch", "-q", "--tree", bases[i], "--files0-from", list, "--out-dir",
                           Path(out), "--to", "wmf,ppm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Tree(out), wanted);
  }
}

TEST_F(BatchTest, TreeRefusesInputsOutsideIt) {
  Write("scans/in.pcx", Picture(1));
  Write("scans2/x.pcx", Picture(2));
  Write("other/x.pcx", Picture(3));
  // scans2 begins with the same letters as scans, and scans/../other begins inside it, so
  // comparing the text of the paths would let both in. The last one is relative and is resolved
  // from the test's own working folder, not from the scratch folder.
  const std::string outside[] = {Path("other/x.pcx"), Path("scans/../other/x.pcx"),
                                 Path("scans2/x.pcx"), "scans/in.pcx"};
  std::vector<std::string> args = {
      "batch", "-q", "--tree", Path("scans"), "--out-dir", Path("out"), Path("scans/./in.pcx")};
  args.insert(args.end(), std::begin(outside), std::end(outside));
  Outcome run = RunHost(args);
  EXPECT_EQ(run.status, 1);
  for (const std::string& input : outside) {
    SCOPED_TRACE(input);
    EXPECT_NE(run.err.find("pcxfilter: " + input + ": is outside the tree " +
                           Path("scans").string() + "\n"),
              std::string::npos)
        << run.err;
  }
  // The contents are compared with themselves; what counts here is that in.wmf is the one file in
  // the folder.
  EXPECT_EQ(Tree("out"),
            (std::map<std::string, std::string>{{"in.wmf", ReadText(Path("out/in.wmf"))}}));
}

// Before trees, sub/rose.pcx and rose.pcx had one output between them.
TEST_F(BatchTest, TreeKeepsInputsOfOneNameInDifferentFoldersApart) {
  const std::string rose = Write("scans/rose.pcx", SizedPicture(70, 46));
  const std::string other = Write("scans/sub/rose.pcx", SizedPicture(32, 24));
  // Differs from the input before it in the case of the extension alone, so both would write
  // sub/rose.ppm, and the later one in the list fails.
  const std::string same = Write("scans/sub/rose.PCX", SizedPicture(5, 5));
  Outcome run = RunHost({"batch", "-q", "--tree", Path("scans"), "--out-dir", Path("out"), "--to",
                         "ppm", rose, other, same});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(RunHost({"import", rose, Path("rose.ppm")}).status, 0);
  ASSERT_EQ(RunHost({"import", other, Path("other.ppm")}).status, 0);
  // sub/rose.ppm must hold the 32 by 24 picture of the first of the two inputs, not the 5 by 5 one
  // of the input that was refused.
  EXPECT_EQ(Tree("out"),
            (std::map<std::string, std::string>{{"rose.ppm", ReadText(Path("rose.ppm"))},
                                                {"sub/rose.ppm", ReadText(Path("other.ppm"))}}));
  // Inputs of one folder still share their names' outputs, decided from the list.
  EXPECT_EQ(run.err, "pcxfilter: " + same + ": its output " + Path("out/sub/rose.ppm").string() +
                         " is also the output of " + other + "\n");
}

// ---- Existing outputs ---------------------------------------------------------------

struct ExistingCase {
  const char* name;
  // Added after the common arguments; empty means that an existing output is an error.
  std::vector<std::string> flags;
  std::vector<std::string> there;  // outputs there before, holding "old"
  int status;
  const char* reported;  // the report's status
  // Searched for in the messages, so an empty string accepts whatever they say.
  const char* says;      // in the messages
};

TEST_F(BatchTest, AnExistingOutputIsReplacedOnlyWhenTold) {
  const std::string input = Write("in/a.pcx", Picture(1));
  ASSERT_EQ(RunHost({"import", input, Path("a.wmf"), Path("a.ppm")}).status, 0);
  // The bytes a new import gives, which a replaced output must have.
  const std::map<std::string, std::string> fresh = {{"a.wmf", ReadText(Path("a.wmf"))},
                                                    {"a.ppm", ReadText(Path("a.ppm"))}};
  const ExistingCase cases[] = {
      {"nothing there", {}, {}, 0, "ok", ""},
      {"every output there",
       {},
       {"a.wmf", "a.ppm"},
       1,
       "failed",
       "/a.wmf exists; use --skip-existing or --overwrite"},
      {"one output there",
       {},
       {"a.ppm"},
       1,
       "failed",
       "/a.ppm exists; use --skip-existing or --overwrite"},
      {"every output there, skipped", {"--skip-existing"}, {"a.wmf", "a.ppm"}, 0, "skipped", ""},
      {"one output there, imported again", {"--skip-existing"}, {"a.ppm"}, 0, "ok", ""},
      {"every output there, replaced", {"--overwrite"}, {"a.wmf", "a.ppm"}, 0, "ok", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ExistingCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // Folder and report are numbered by the case, so no case sees the outputs of another.
    const std::string out = "out" + std::to_string(i), report = "r" + std::to_string(i);
    fs::create_directories(Path(out));
    for (const std::string& name : c.there) Write(out + "/" + name, Bytes{'o', 'l', 'd'});
    std::vector<std::string> args = {"batch", "-q",      "--out-dir", Path(out),
                                     "--to",  "wmf,ppm", "--report",  Path(report)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(input);
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(Status(ReadReport(report).at("in/a.pcx")), c.reported);
    std::map<std::string, std::string> want;
    for (const std::string& name : c.there) want[name] = "old";
    // Turned into a string so that the text is compared and not the pointers. An import replaces
    // both files. In the other cases the old ones must remain as they were, and no second output
    // may appear next to a lone a.ppm.
    if (c.reported == std::string("ok")) want = fresh;
    EXPECT_EQ(Tree(out), want);
  }
  // A page's output there fails the whole DCX file before any page is written.
  Write("dcx/d-2.wmf", Bytes{'o', 'l', 'd'});
  Outcome pages = RunHost({"batch", "-q", "--out-dir", Path("dcx"),
                           Write("in/d.dcx", pcxtest::DcxFile({Picture(2), Picture(3)}))});
  EXPECT_EQ(pages.status, 1);
  // d-1.wmf would show that page 1 was written before the output of page 2 was looked at.
  EXPECT_EQ(Tree("dcx"), (std::map<std::string, std::string>{{"d-2.wmf", "old"}}));
}

// Before, a list of one retried input replaced the finished output of another input
// of the same name, and exited 0.
TEST_F(BatchTest, ARetryOfOneInputNeverReplacesAnotherInputsOutput) {
  const std::string rose = Write("scans/rose.pcx", SizedPicture(70, 46));
  const std::string logo = Write("scans/sub/rose.pcx", SizedPicture(32, 24));
  ASSERT_EQ(RunHost({"import", rose, Path("rose.ppm")}).status, 0);
  const std::string finished = ReadText(Path("rose.ppm"));
  // Without a tree both inputs map to rose.ppm; the first one in the list gets the name and the
  // other fails.
  Outcome first = RunHost({"batch", "-q", "--out-dir", Path("out"), "--to", "ppm", rose, logo});
  EXPECT_EQ(first.status, 1);
  // The list now holds a single input, so there is no clash within it. Just the file already in
  // the folder can tell that the name is taken.
  Outcome retry = RunHost({"batch", "-q", "--out-dir", Path("out"), "--to", "ppm", logo});
  EXPECT_EQ(retry.status, 1);
  EXPECT_EQ(retry.err, "pcxfilter: " + logo + ": its output " + Path("out/rose.ppm").string() +
                           " exists; use --skip-existing or --overwrite\n");
  EXPECT_EQ(ReadText(Path("out/rose.ppm")), finished);
  // As a tree, each has an output of its own.
  Outcome tree = RunHost(
      {"batch", "-q", "--tree", Path("scans"), "--out-dir", Path("out"), "--to", "ppm", logo});
  EXPECT_EQ(tree.status, 0) << tree.err;
  // The tree run goes into the same folder and must leave the earlier output at its top alone.
  EXPECT_EQ(ReadText(Path("out/rose.ppm")), finished);
  EXPECT_TRUE(fs::exists(Path("out/sub/rose.ppm")));
}

// ---- Exit statuses -------------------------------------------------------------------

struct StatusCase {
  const char* name;
  // A function and not a plain list, because some cases must first prepare their output folder. It
  // is called once, just before the run, with a path that no other case uses.
  std::function<std::vector<std::string>(const std::string& out)> args;
  int status;
  const char* says;
};

// Before, every failure was 1, also those of the job itself, so a scheduler retried
// shards whose bad files can never import.
TEST_F(BatchTest, ExitStatusesTellInputsThatFailedFromAJobThatCouldNotFinish) {
  const std::string good = Write("scans/good.pcx", Picture(1));
  const std::string other = Write("scans/sub/other.pcx", Picture(2));
  const std::string bad = Write("scans/bad.pcx", Bytes(300, 7));
  const std::string clash = Write("scans/sub/good.pcx", Picture(3));
  Write("file", Bytes{'x'});
  // Runs a batch first so that the output of good.pcx exists, then returns its second argument,
  // which lets the call stand in the argument list. The path passed in is already absolute, and
  // joining it to the scratch folder leaves it unchanged.
  auto pre = [&](const std::string& out, const std::string& name) {
    fs::create_directories(Path(out));
    EXPECT_EQ(RunHost({"batch", "-q", "--out-dir", Path(out), good}).status, 0);
    return name;
  };
  using Args = std::vector<std::string>;
  // The statuses rank by cause. 0 means that nothing failed, with skipped inputs counted as done;
  // 1 means that some inputs failed and a plain retry will not help them; 2 is a wrong command
  // line. 3 means that the job itself could not do its work, for want of a folder, a report or a
  // trace.
  const StatusCase cases[] = {
      {"every input imported",
       [&](auto out) {
         return Args{"--out-dir", out, good, other};
       },
       0, "2 imported, 0 failed"},
      {"every input skipped",
       [&](auto out) {
         return Args{"--out-dir", pre(out, out), "--skip-existing", good};
       },
       0, "0 imported, 0 failed, 1 skipped"},
      {"a bad file",
       [&](auto out) {
         return Args{"--out-dir", out, good, bad};
       },
       1, "not a PCX picture this filter reads (5301)"},
      {"a name clash",
       [&](auto out) {
         return Args{"--out-dir", out, good, clash};
       },
       1, "is also the output of"},
      {"an existing output",
       [&](auto out) {
         return Args{"--out-dir", pre(out, out), good};
       },
       1, "exists; use --skip-existing or --overwrite"},
      {"an input outside the tree",
       [&](auto out) { return Args{"--out-dir", out, "--tree", Path("scans/sub"), good, other}; },
       1, "is outside the tree"},
      {"a missing input",
       [&](auto out) {
         return Args{"--out-dir", out, good, Path("scans/none.pcx")};
       },
       1, "cannot open: No such file or directory"},
      {"the output folder cannot be made",
       [&](auto) {
         // file is a regular file, so no folder can be made below it, whatever the rights of the
         // user who runs the test.
         return Args{"--out-dir", Path("file/out"), good};
       },
       3, "cannot make the folder: Not a directory"},
      {"a folder of the tree cannot be made",
       [&](auto out) {
         // Write wants a name relative to the scratch folder, hence the last part of the path. A
         // regular file now stands where the tree needs its folder sub.
         Write(fs::path(out).filename().string() + "/sub", Bytes{'x'});
         return Args{"--out-dir", out, "--tree", Path("scans"), other, good};
       },
       3, "/sub: cannot make the folder: Not a directory"},
      {"an output is a link",
       [&](auto out) {
         fs::create_directories(out);
         // The link leads to a device that refuses all writes. Status 1 and not 3 shows that the
         // link was refused by itself, before anything was written through it.
         fs::create_symlink("/dev/full", fs::path(out) / "good.ppm");
         return Args{"--out-dir", out, "--to", "ppm", "--overwrite", good, bad};
       },
       1, "good.ppm is a symbolic link, which a batch never writes through"},
      {"the report cannot be opened",
       [&](auto out) {
         return Args{"--out-dir", out, "--report", Path("none/r.jsonl"), good};
       },
       3, "cannot open: No such file or directory"},
      {"the report cannot be written",
       [&](auto out) { return Args{"--out-dir", out, "--report", "/dev/full", good, bad}; }, 3,
       "cannot write the report: No space left on device"},
      {"the trace cannot be written",
       [&](auto out) {
         return Args{"--out-dir", out, "--trace", "/dev/full", good};
       },
       3, "cannot write the trace: No space left on device"},
      {"a usage error",
       [&](auto out) {
         return Args{"--out-dir", out, "--to", "gif", good};
       },
       2, "--to: takes a list"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const StatusCase& c = cases[i];
    SCOPED_TRACE(c.name);
    Args args = {"batch", "-j", "2"};
    // The function returns a new vector, which lives until the loop ends, so its strings can be
    // appended one by one.
    for (std::string& arg : c.args(Path("out" + std::to_string(i)))) args.push_back(arg);
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// ---- The report and the trace on a disk that fills up ------------------------------

// Before, a short write left half a line (and the next run appended to it), the
// message named a stale error, and the batch exited 0.
TEST_F(BatchTest, ReportLinesAreWrittenWholeOrNotAtAll) {
  std::vector<std::string> inputs;
  for (int i = 1; i <= 8; ++i)
    inputs.push_back(Write("in/p" + std::to_string(i) + ".pcx", Picture(i)));
  // A line from an earlier run. It must survive unchanged, which shows that the report is appended
  // to and that taking back a short line stops at the right place.
  const std::string earlier =
      R"({"input":"earlier.pcx","status":"ok","result":0,"outputs":[],"size":1,"seconds":0.001,)"
      R"("errors":[]})"
      "\n";
  Write("r.jsonl", Bytes(earlier.begin(), earlier.end()));
  const rlim_t limit = earlier.size() + 700;  // two or three lines more
  // One worker, so that the lines reach the report one after another up to the limit.
  std::vector<std::string> args = {"batch",     "-q",   "-j",  "1",        "--out-dir",
                                   Path("out"), "--to", "ppm", "--report", Path("r.jsonl")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  // Past this file size a write fails with \"File too large\". It stands in for a full disk and
  // needs no file system of its own.
  Outcome run = RunHost(args, HostSetup{.fileSizeLimit = limit});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("pcxfilter: " + Path("r.jsonl").string() +
                         ": cannot write the report: File too large"),
            std::string::npos)
      << run.err;
  const std::string text = ReadText(Path("r.jsonl"));
  EXPECT_TRUE(text.starts_with(earlier));
  // The line that did not fit must be gone entirely, or the next run would append to its remains.
  EXPECT_TRUE(text.ends_with("}\n")) << text;
  const size_t lines = Lines(text).size();
  // The earlier line and at least one new one fit, but not all eight, so the limit was really
  // reached in the middle of the run.
  EXPECT_GE(lines, 2u);
  EXPECT_LT(lines, 1 + inputs.size());
  ReadReport("r.jsonl");
  // The same job run again with room finishes the rest, and each input's latest
  // line says it is done.
  args.push_back("--skip-existing");
  // Runs without the limit. The inputs done before are skipped, and a second set of lines is
  // appended to the same report.
  EXPECT_EQ(RunHost(args).status, 0);
  std::map<std::string, std::string> latest;
  for (const std::string& line : Lines(ReadText(Path("r.jsonl")))) {
    // The 10 is the length of the text before the input's name in a line. ReadReport cannot be
    // used here because inputs now occur twice.
    std::string input = line.substr(10, line.find("\",\"status\"") - 10);
    // Lines come in the order in which they were written, so the last one of an input wins. A
    // skipped input whose previous state was ok counts as ok.
    latest[input] =
        Status(line) == "skipped" && line.find("\"previous\":\"ok\"") != std::string::npos
            ? "ok"
            : Status(line);
  }
  // The eight inputs and the line planted at the start.
  EXPECT_EQ(latest.size(), 1 + inputs.size());
  for (const auto& [input, status] : latest) EXPECT_EQ(status, "ok") << input;
}

// Before, a trace that could not be written stopped without a word, and exit 0.
TEST_F(BatchTest, ATraceThatCannotBeWrittenFailsTheCommand) {
  const std::string input = Write("in/big.pcx", SizedPicture(300, 200));
  fs::create_symlink("/dev/null", Path("null.wmf"));  // no limit on what reaches it
  struct TraceCase {
    const char* name;
    std::vector<std::string> args;
    // Empty means no limit on the size of the files the program writes.
    std::optional<rlim_t> limit;
    int status;
    const char* says;
  };
  // The same fault ends import and info with 1 but batch with 3, its status for a job that could
  // not finish.
  const TraceCase cases[] = {
      {"import, a full device",
       {"import", "--trace", "/dev/full", input, Path("null.wmf")},
       {},
       1,
       "pcxfilter: /dev/full: cannot write the trace: No space left on device\n"},
      {"import, a file that reaches its limit",
       {"import", "--host-io", "--trace", Path("t.txt"), input, Path("null.wmf")},
       512,
       1,
       ": cannot write the trace: File too large\n"},
      {"info, a full device",
       {"info", "--trace", "/dev/full", input},
       {},
       1,
       "pcxfilter: /dev/full: cannot write the trace: No space left on device\n"},
      {"batch, a full device",
       {"batch", "-q", "--trace", "/dev/full", "--out-dir", Path("out"), input},
       {},
       3,
       "pcxfilter: /dev/full: cannot write the trace: No space left on device\n"},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = RunHost(c.args, HostSetup{.fileSizeLimit = c.limit});
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// ---- Signals ---------------------------------------------------------------------------

struct SignalCase {
  // Labels the case in a failure message.
  const char* name;
  int signal;
  bool toWorker;  // the signal goes to the worker importing the FIFO, else to the batch
  int status;     // of the batch
  std::map<std::string, std::string> reported;  // the report's status of each input
};

// Before, the workers of a batch ended by a signal finished their imports and wrote
// outputs that no report listed.
TEST_F(BatchTest, WorkersEndWithTheBatchAndUnfinishedInputsAreReportedInterrupted) {
  // With one worker the inputs go in order: 1 is finished, 2 is held by the FIFO, and 3 and 4 have
  // not begun. The last three are all reported as interrupted.
  const std::map<std::string, std::string> interrupted = {{"in/1.pcx", "ok"},
                                                          {"in/2.pcx", "interrupted"},
                                                          {"in/3.pcx", "interrupted"},
                                                          {"in/4.pcx", "interrupted"}};
  // SIGKILL cannot be caught, so the batch writes no more lines and its status is the shell's 128
  // plus the signal. When just the worker is killed, its input fails and the batch goes on with 3
  // and 4, but it still ends with 3.
  const SignalCase cases[] = {
      {"SIGTERM", SIGTERM, false, 3, interrupted},
      {"SIGINT", SIGINT, false, 3, interrupted},
      {"SIGHUP", SIGHUP, false, 3, interrupted},
      {"SIGKILL, no parent left", SIGKILL, false, 128 + SIGKILL, {{"in/1.pcx", "ok"}}},
      {"SIGKILL of the worker",
       SIGKILL,
       true,
       3,
       {{"in/1.pcx", "ok"}, {"in/2.pcx", "failed"}, {"in/3.pcx", "ok"}, {"in/4.pcx", "ok"}}},
  };
  // Writing to a FIFO that has lost its reader raises SIGPIPE, which by default would end the
  // whole test program. Ignored, it becomes an error that the call returns.
  signal(SIGPIPE, SIG_IGN);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SignalCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string run = "run" + std::to_string(i);
    // Cleared for each case because the FIFO of the last one still has its name, and mkfifo
    // refuses a name in use.
    fs::remove_all(Path("in"));
    std::vector<std::string> inputs = {Write("in/1.pcx", Picture(1)), Fifo("in/2.pcx"),
                                       Write("in/3.pcx", Picture(3)),
                                       Write("in/4.pcx", Picture(4))};
    std::vector<std::string> args = {"batch",     "-q",
                                     "-j",        "1",
                                     "--out-dir", Path(run + "/out"),
                                     "--report",  Path(run + ".jsonl")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    HostProcess batch(args);
    // Returns once a worker has the FIFO open, so the signal arrives in the middle of input 2. The
    // test's end stays open, or the worker would read an end of file and finish.
    int fifo = AwaitReader(inputs[1]);
    ASSERT_GE(fifo, 0) << "no worker opened the FIFO";
    // With -j 1 exactly one process should be reading the input, and that is the one to kill in
    // the worker case.
    std::vector<pid_t> workers = Holders(inputs[1]);
    ASSERT_EQ(workers.size(), 1u);
    kill(c.toWorker ? workers[0] : batch.pid(), c.signal);
    Outcome outcome = batch.Wait();
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // Checked before the test closes its own end: closing it would let a worker that was still
    // alive finish, and the fault would be hidden.
    EXPECT_TRUE(ReadersGone(fifo)) << "the worker outlived its batch";
    close(fifo);
    std::map<std::string, std::string> reported;
    for (const auto& [input, line] : ReadReport(run + ".jsonl")) reported[input] = Status(line);
    EXPECT_EQ(reported, c.reported);
    std::set<std::string> written;
    for (const auto& [name, bytes] : Tree(run + "/out")) written.insert(name);
    std::set<std::string> want;
    // An output is expected for the inputs reported ok and for no others, so both a file without a
    // line and a line without its file are caught.
    for (const auto& [input, status] : c.reported)
      if (status == "ok") want.insert(fs::path(input).stem().string() + ".wmf");
    EXPECT_EQ(written, want) << "an output no report lists, or a temporary file left";
  }
}

// ---- The merge of reports in docs/batches.md -----------------------------------------

// Before, the latest line of an input skipped by a re-run said "skipped", so the
// totals counted finished inputs as skipped.
TEST_F(BatchTest, TheReadmesMergeOfReportsGivesEachInputsTrueState) {
  if (!ProgramSays("jq", "jq-")) GTEST_SKIP() << "jq is not installed";
  std::vector<std::string> inputs;
  for (int i = 1; i <= 6; ++i)
    inputs.push_back(Write("scans/p" + std::to_string(i) + ".pcx", Picture(i)));
  inputs.push_back(Write("scans/sub/bad.pcx", Bytes(300, 7)));
  inputs.push_back(Write("scans/sub/p1.pcx", Picture(7)));
  inputs.push_back(Write("scans/sub/p1.PCX", Picture(8)));  // its output is sub/p1.pcx's
  inputs.push_back(Fifo("scans/slow.pcx"));
  // Imported with a warning by shard 0, then skipped by its rerun.
  inputs.push_back(Write("scans/short.pcx", pcxtest::HeaderBytes(pcxtest::Layout(5, 1, 1, 64, 8))));
  // Refers into the vector, which must not grow from here on. Position 9 is odd, so this input
  // belongs to shard 1.
  const std::string& slowInput = inputs[9];
  const std::string list = List("list", inputs, true);
  // Both runs of a shard use the same arguments and the same report, so the rerun appends its
  // lines to those of the first run.
  auto shard = [&](int k, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"batch",
                                     "-q",
                                     "-j",
                                     "1",
                                     "--tree",
                                     Path("scans"),
                                     "--files0-from",
                                     list,
                                     "--shard",
                                     std::to_string(k) + "/2",
                                     "--out-dir",
                                     Path("out"),
                                     "--report",
                                     Path("reports/" + std::to_string(k) + ".jsonl")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  fs::create_directories(Path("reports"));
  // Shard 0: a bad file and a clash; run again, its done inputs are skipped.
  EXPECT_EQ(RunHost(shard(0)).status, 1);
  EXPECT_EQ(RunHost(shard(0, {"--skip-existing"})).status, 1);
  // Shard 1 is stopped while it waits for slow.pcx, and retried.
  {
    HostProcess stopped(shard(1));
    // The FIFO is the last input of shard 1 and there is one worker, so the other four inputs are
    // done when it is opened.
    int fifo = AwaitReader(slowInput);
    ASSERT_GE(fifo, 0);
    kill(stopped.pid(), SIGTERM);
    EXPECT_EQ(stopped.Wait().status, 3);
    close(fifo);
  }
  HostProcess retry(shard(1, {"--skip-existing"}));
  int fifo = AwaitReader(slowInput);
  ASSERT_GE(fifo, 0);
  const Bytes slow = Picture(9);
  // The picture is around a thousand bytes, less than a pipe holds, so it is written in one piece
  // without waiting for the reader.
  EXPECT_EQ(write(fifo, slow.data(), slow.size()), ssize_t(slow.size()));
  // Closing gives the worker its end of file; until then the import would wait for more bytes.
  close(fifo);
  EXPECT_EQ(retry.Wait().status, 0);

  // The commands are taken from the documentation and found by this text in them, so the test runs
  // what a reader would copy.
  const std::string recipe = RecipeBlock("sort reports/*.jsonl");
  std::string err;
  // The second \"sh\" becomes $0 of the script and the scratch folder $1, so the path needs no
  // quoting inside the recipe.
  ASSERT_EQ(
      interop::Run({"sh", "-c", "cd \"$1\" && " + recipe, "sh", dir_.path()}, Path("totals"), &err),
      0)
      << recipe << err;
  // The merged report keeps every line of both shards, the repeated ones too; the states are
  // sorted out later, in the totals.
  EXPECT_EQ(Lines(ReadText(Path("report.jsonl"))).size(),
            Lines(ReadText(Path("reports/0.jsonl"))).size() +
                Lines(ReadText(Path("reports/1.jsonl"))).size());
  const std::string totals = Path("totals");
  ASSERT_EQ(interop::Run({"jq", "-c", "map({status, inputs})", totals}, Path("counts"), &err), 0)
      << err;
  // Eleven inputs: bad.pcx and p1.PCX failed, and the nine others are ok, including those whose
  // latest line says that they were skipped.
  EXPECT_EQ(ReadText(Path("counts")),
            "[{\"status\":\"failed\",\"inputs\":2},{\"status\":\"ok\",\"inputs\":9}]\n");
  ASSERT_EQ(interop::Run({"jq", "-r", ".[] | select(.warned > 0) | .warned", totals},
                         Path("warned"), &err),
            0)
      << err;
  // short.pcx was imported with a warning and then skipped by the rerun; the warning has to
  // survive the merge.
  EXPECT_EQ(ReadText(Path("warned")), "1\n");
  // The list is ended by NUL bytes, which is the form that --files0-from reads, so it can be given
  // to a retry.
  EXPECT_EQ(ReadText(Path("failed.list")), inputs[6] + '\0' + inputs[8] + '\0');
}

// ---- Outputs that are never lost or faked -------------------------------------------

struct ThereCase {
  const char* name;
  std::vector<std::string> flags;
  // Makes what is at the output path before the batch (the input written at T0).
  std::function<void(const fs::path& output)> make;
  int status;
  const char* reported;
  const char* says;
  bool converted;  // the output is then the input's picture
};

// Before, --skip-existing took any name for a finished output (an empty file, a link
// that points nowhere, an output older than its changed input), and a link at an
// output path was written through to another shard's input.
TEST_F(BatchTest, SkipExistingTakesOnlyAFinishedOutputForDone) {
  const std::string input = Write("scans/a.pcx", Picture(1));
  const std::string other = Write("scans/b.pcx", Picture(2));
  // An hour back, so that the ages below are exact distances from the input's time and do not
  // depend on how fast the test runs.
  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(input, t0);
  // Imported once in a function called on the spot, which lets the expected bytes be a constant.
  const std::string wanted = [&] {
    EXPECT_EQ(RunHost({"import", input, Path("a.wmf")}).status, 0);
    return ReadText(Path("a.wmf"));
  }();
  auto old = [&](std::chrono::seconds age) {
    // Copies the age, because the function returned here is called long after old() has ended.
    return [=, this](const fs::path& output) {
      Write(fs::relative(output, dir_.path()), Bytes{'o', 'l', 'd'});
      fs::last_write_time(output, t0 + age);
    };
  };
  const std::vector<std::string> skip = {"--skip-existing"};
  // An output counts as finished when it is a regular file, is not empty and is not older than its
  // input; the same age is enough. An empty or an older one is made again. Links and folders fail
  // the input, with --overwrite too. In the last two cases b.pcx belongs to the other shard, so
  // this run knows it just as the target of a link.
  const ThereCase cases[] = {
      {"a finished output", skip, old(std::chrono::seconds(10)), 0, "skipped", "", false},
      {"an output as old as its input", skip, old(std::chrono::seconds(0)), 0, "skipped", "",
       false},
      {"an empty file", skip, [&](const fs::path& o) { Write(fs::relative(o, dir_.path()), {}); },
       0, "ok", "", true},
      {"an output older than its changed input", skip, old(std::chrono::seconds(-10)), 0, "ok", "",
       true},
      {"a dangling link", skip, [](const fs::path& o) { fs::create_symlink("none.wmf", o); }, 1,
       "failed", "a.wmf is a symbolic link, which a batch never writes through", false},
      {"a folder", skip, [](const fs::path& o) { fs::create_directories(o / "x"); }, 1, "failed",
       "a.wmf is a folder", false},
      {"a link to another shard's input, replaced",
       {"--overwrite", "--shard", "0/2"},
       [&](const fs::path& o) { fs::create_symlink(other, o); },
       1,
       "failed",
       "a.wmf is a symbolic link, which a batch never writes through",
       false},
      {"a link to another shard's input, kept",
       {"--shard", "0/2"},
       [&](const fs::path& o) { fs::create_symlink(other, o); },
       1,
       "failed",
       "a.wmf is a symbolic link",
       false},
  };
  const std::string otherBytes = ReadText(other);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ThereCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string out = "out" + std::to_string(i), report = "r" + std::to_string(i);
    fs::create_directories(Path(out));
    c.make(Path(out + "/a.wmf"));
    std::vector<std::string> args = {"batch",   "-q",       "--out-dir",
                                     Path(out), "--report", Path(report)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Both inputs are given in every case, and b.pcx gets an output of its own where there are no
    // shards. The checks below look at a.pcx.
    args.insert(args.end(), {input, other});
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(Status(ReadReport(report).at("scans/a.pcx")), c.reported);
    if (c.converted) {
      EXPECT_EQ(ReadText(Path(out + "/a.wmf")), wanted);
    } else if (fs::is_regular_file(fs::symlink_status(Path(out + "/a.wmf")))) {
      EXPECT_EQ(ReadText(Path(out + "/a.wmf")), "old");
    }
    // A write through the link would have replaced this input with a picture of the other one.
    EXPECT_EQ(ReadText(other), otherBytes) << "an input was written over";
  }
}

// Before, x.pcx beside a folder x.wmf/ failed once, then every retry skipped it as
// done: its output name was the folder.
TEST_F(BatchTest, FilesAndFoldersOfTheMirroredTreeThatClashFailEveryRun) {
  Write("scans/x.pcx", Picture(1));
  Write("scans/x.wmf/y.pcx", Picture(2));
  // The first run makes the folder out/x.wmf. The two retries then find something at the output
  // path of x.pcx and must not take it for a finished output.
  for (const char* flag : {"--overwrite", "--skip-existing", "--skip-existing"}) {
    SCOPED_TRACE(flag);
    Outcome run = RunHost({"batch", "-q", "--out-dir", Path("out"), flag, Path("scans")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pcxfilter: " + Path("scans/x.pcx").string() + ": its output " +
                           Path("out/x.wmf").string() +
                           " is a folder of the mirrored tree, holding other inputs' outputs\n");
    // The input inside the folder is still converted; the file beside it fails alone.
    EXPECT_TRUE(fs::is_regular_file(Path("out/x.wmf/y.wmf")));
  }
}

// Before, two batches into one folder both reported every input ok, and the first
// batch's outputs held the second's pictures: "exists" was asked only while planning.
TEST_F(BatchTest, TwoBatchesIntoOneFolderTakeAnOutputNameOnlyWhenNoOneHasIt) {
  const std::string second = Write("two/x.pcx", Picture(2));
  ASSERT_EQ(RunHost({"import", second, Path("second.wmf")}).status, 0);
  // The pictures are imported alone first, to tell later which of the two batches made the output.
  ASSERT_EQ(RunHost({"import", Write("first.pcx", Picture(1)), Path("first.wmf")}).status, 0);
  signal(SIGPIPE, SIG_IGN);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "--overwrite" : "no --overwrite");
    const std::string out = overwrite ? "out1" : "out0";
    // Takes away the FIFO of the round before, whose name is needed again.
    fs::remove_all(Path("one"));
    const std::string first = Fifo("one/x.pcx");
    std::vector<std::string> args = {"batch", "-q", "--out-dir", Path(out), first};
    if (overwrite) args.push_back("--overwrite");
    HostProcess batch(args);
    // The first batch has planned, and waits for its input's bytes.
    int fifo = AwaitReader(first);
    ASSERT_GE(fifo, 0);
    // Runs from start to end while the first batch waits, so the name that was free when the first
    // one planned is taken when it comes to write.
    EXPECT_EQ(RunHost({"batch", "-q", "--out-dir", Path(out), second}).status, 0);
    const Bytes bytes = Picture(1);
    EXPECT_EQ(write(fifo, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fifo);
    Outcome run = batch.Wait();
    // Without --overwrite the late writer must notice the file and fail its input. With it the
    // last one to finish wins, so the output is the first batch's picture.
    EXPECT_EQ(run.status, overwrite ? 0 : 1) << run.err;
    if (!overwrite) {
      EXPECT_EQ(run.err, "pcxfilter: " + Path(out + "/x.wmf").string() +
                             ": exists: another writer made it first; not replaced\n");
    }
    EXPECT_EQ(ReadText(Path(out + "/x.wmf")),
              ReadText(Path(overwrite ? "first.wmf" : "second.wmf")));
    // The refused import had made its bytes already, so this also checks that it cleaned up its
    // temporary file.
    EXPECT_EQ(Folder(out).size(), 1u) << "a temporary file was left";
  }
}

// Before, a DCX file with a damaged page made a TIFF of the other pages under the
// finished name, and the documented retry skipped it as done.
TEST_F(BatchTest, APageSetThatMissesPagesIsNeverTakenForTheFinishedOutput) {
  Bytes damaged = pcxtest::DcxFile({Picture(1), Picture(2), Picture(3)});
  // Offset 1 is the second page, so pages 1 and 3 can still be read.
  damaged[pcxtest::DcxOffset(damaged, 1)] = 0;
  const std::string input = Write("in/d.dcx", damaged);
  const std::vector<std::string> args = {
      "batch", "-q", "--to", "tiff", "--out-dir", Path("out"), "--skip-existing", input};
  // The retry must fail just as the first run did: the partial file of the first run has a name of
  // its own, so --skip-existing does not see a finished output.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "retry");
    Outcome outcome = RunHost(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "pcxfilter: " + input + ": page 2: not a PCX picture this filter reads (5301)\n");
    // A count of one shows that d.tiff is not there beside the partial file.
    EXPECT_EQ(Folder("out").size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(Path("out/d.partial.tiff")));
  }
  // Mended, the input gets its finished output, and the partial one goes.
  Write("in/d.dcx", pcxtest::DcxFile({Picture(1), Picture(2), Picture(3)}));
  Outcome mended = RunHost(args);
  EXPECT_EQ(mended.status, 0) << mended.err;
  // Again a single file, so the finished output has replaced the partial one and not joined it.
  EXPECT_EQ(Folder("out").size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(Path("out/d.tiff")));
  // An input whose name is the partial one's clashes with it in every run.
  Write("in/d.partial.pcx", Picture(4));
  // Here the DCX file might need d.partial.tiff for itself. The clash is found from the names
  // alone, so it does not depend on whether a page is damaged.
  Outcome clash = RunHost(
      {"batch", "-q", "--to", "tiff", "--out-dir", Path("out2"), input, Path("in/d.partial.pcx")});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find(input + ": its output " + Path("out2/d.partial.tiff").string() +
                           " is also the output of"),
            std::string::npos)
      << clash.err;
}

// Before, a retry kept the temporary files of workers that were still zombies.
TEST_F(BatchTest, ARetryRemovesTemporariesWhoseWriterIsGoneOrAZombie) {
  // Zero filled and passed one byte short, because gethostname may leave out the end mark when a
  // name is cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // A child that has ended and been waited for, so its process number belongs to nobody when the
  // batch looks at it.
  const pid_t gone = fork();
  // _exit ends the child without running the test program's exit handlers a second time.
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  // Waits until the kernel lists the child as a zombie, state Z. The parent check ends the loop if
  // the process is no longer a child of this one.
  while (batchtest::ParentOf(zombie) == getpid() &&
         hosttest::ReadText("/proc/" + std::to_string(zombie) + "/stat").find(") Z ") ==
             std::string::npos) {
  }
  auto temporary = [&](pid_t pid) {
    // The name carries the host and the process number of its writer, from which a later run can
    // tell whether the writer still lives.
    return ".a.wmf.pcxtmp-" + std::string(host) + "-" + std::to_string(pid) + "-q1w2e3";
  };
  Write("out/" + temporary(gone), Bytes(4, 1));
  Write("out/" + temporary(zombie), Bytes(4, 1));
  // Ours, and locked, as a writer holds its temporary.
  const std::string live = Write("out/" + temporary(getpid()), Bytes(4, 1));
  const int held = open(live.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Outcome run = RunHost({"batch", "-q", "--out-dir", Path("out"), Write("in/a.pcx", Picture(1))});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> left;
  for (const auto& [name, bytes] : Folder("out")) left.insert(name);
  // The two dead writers' files are gone. The one whose process is alive and holds the lock must
  // stay, since its writer may still finish it.
  EXPECT_EQ(left, (std::set<std::string>{"a.wmf", temporary(getpid())}));
  close(held);
  // Reaped last, because the child had to remain a zombie for as long as the batch ran.
  waitpid(zombie, nullptr, 0);
}

// Whether the child `pid` has not ended; it is left to be reaped by its owner.
bool Running(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the program's name, which stands in brackets and may contain \") \" itself,
  // so the last one is searched for. No match means that the process is gone.
  size_t end = stat.rfind(") ");
  return end != std::string::npos && stat[end + 2] != 'Z';
}

// Batches killed at random points and retried as documented: every good input ends
// with one output, the one a clean run makes, and no temporary file is left.
TEST_F(BatchTest, KilledAndRetriedBatchesEndWithOneCorrectOutputPerInputAndNoTemporary) {
  std::vector<std::string> inputs;
  // Sixteen inputs over four folders, with widths from 200 to 305, so every output differs and one
  // in the wrong place is noticed.
  for (int i = 0; i < 16; ++i)
    inputs.push_back(Write("scans/" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".pcx",
                           SizedPicture(200 + 7 * i, 120)));
  inputs.push_back(Write("scans/d.dcx", pcxtest::DcxFile({Picture(1), Picture(2), Picture(3)})));
  inputs.push_back(Write("scans/bad.pcx", Bytes(300, 7)));
  const std::string list = List("list", inputs, true);
  auto args = [&](const std::string& out) {
    return std::vector<std::string>{"batch",
                                    "-q",
                                    "-j",
                                    "3",
                                    "--tree",
                                    Path("scans"),
                                    "--files0-from",
                                    list,
                                    "--skip-existing",
                                    "--to",
                                    "wmf,png,tiff",
                                    "--out-dir",
                                    Path(out),
                                    "--report",
                                    Path(out + ".jsonl")};
  };
  // bad.pcx makes even the undisturbed run end with 1; its outputs are the measure for the killed
  // ones.
  ASSERT_EQ(RunHost(args("clean")).status, 1);
  const std::map<std::string, std::string> clean = Tree("clean");
  // Seeded anew in each run of the test, so the points differ from run to run; the trace below
  // names the signal and the line count to repeat a failure with.
  std::mt19937 random(std::random_device{}());
  const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
  for (int round = 0; round < 6; ++round) {
    const size_t lines = random() % inputs.size();
    const int sig = signals[random() % std::size(signals)];
    SCOPED_TRACE("killed by " + std::to_string(sig) + " after " + std::to_string(lines) +
                 " lines, round " + std::to_string(round));
    HostProcess batch(args("out"));
    // Watches the report grow and also stops when the batch ends by itself, or the loop would not
    // end. With 0 lines the signal is sent at once.
    while (Running(batch.pid()) && Lines(ReadText(Path("out.jsonl"))).size() < lines) {
    }
    kill(batch.pid(), sig);
    int status = batch.Wait().status;
    // The batch may have finished before the signal came (1), stopped in order (3), or been ended
    // by the signal outright (128 plus its number).
    EXPECT_TRUE(status == 1 || status == 3 || status == 128 + sig) << status;
  }
  int status = -1;
  for (int retry = 0; retry < 4 && status != 0; ++retry) status = RunHost(args("out")).status;
  // The one bad input keeps the status at 1, so 1 here means that the job itself finished. A 3
  // would mean that it was stopped or blocked.
  EXPECT_EQ(status, 1);
  // After six kills the folder must match the clean one file for file: no output is lost, cut
  // short, doubled or left partial.
  EXPECT_EQ(Tree("out"), clean);
  for (const auto& entry : fs::recursive_directory_iterator(Path("out")))
    EXPECT_EQ(entry.path().filename().string().find(".pcxtmp-"), std::string::npos) << entry.path();
}

// Before, a full disk failed every remaining input, each with a line.
TEST_F(BatchTest, ImportsStopWhenTheOutputFolderIsFullOrReadOnly) {
  std::string err;
  // Mounting needs rights that an ordinary user has just inside a user namespace of his own, and
  // some systems do not allow one.
  if (interop::Run({"unshare", "-rm", "true"}, {}, &err) != 0)
    GTEST_SKIP() << "no user namespace to mount a small file system in: " << err;
  std::vector<std::string> inputs;
  for (int i = 0; i < 30; ++i)
    inputs.push_back(Write("in/p" + std::to_string(i) + ".pcx", SizedPicture(100, 100)));
  struct Case {
    const char* name;
    const char* mount;  // makes the file system at "$1"
  };
  // 200k holds the outputs of some of the thirty inputs, so the disk fills up in the middle of the
  // run. For the read-only case the output folder is made before the remount, since the batch
  // could not make it afterwards.
  const Case cases[] = {
      {"full", "mount -t tmpfs -o size=200k none \"$1\""},
      {"read-only", "mount -t tmpfs none \"$1\" && mkdir \"$1/o\" && mount -o remount,ro \"$1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The report lies beside the mount point and not in it, so it can still be written when the
    // small file system is full, and it outlives the mount.
    const std::string mnt = Path(c.name), out = mnt + "/o",
                      report = Path(std::string(c.name) + ".jsonl");
    fs::create_directories(mnt);
    // The script mounts at $1, shifts it away and runs the rest as the command. Because of exec
    // the status that comes back is that of pcxfilter. The mount goes when the namespace ends, so
    // nothing has to be unmounted.
    std::vector<std::string> argv = {"unshare",
                                     "-rm",
                                     "sh",
                                     "-c",
                                     std::string(c.mount) + " && shift && exec \"$@\"",
                                     "sh",
                                     mnt,
                                     interop::Pcxfilter()->string(),
                                     "batch",
                                     "-j",
                                     "2",
                                     "--to",
                                     "png,bmp",
                                     "--out-dir",
                                     out,
                                     "--report",
                                     report};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    const int status = interop::Run(argv, Path("stdout"), &err);
    EXPECT_EQ(status, 3) << err;
    std::map<std::string, int> counts;
    for (const auto& [input, line] : ReadReport(std::string(c.name) + ".jsonl"))
      ++counts[Status(line)];
    // Two workers can have at most two imports under way when the disk fills up, so no more than
    // two may fail. The inputs behind them must be reported as not started and not tried one by
    // one.
    EXPECT_GT(counts["not-started"], 10) << err;
    EXPECT_LE(counts["failed"], 2) << err;
    // The three states add up to all inputs, so none is left out of the report; a state that did
    // not occur counts as 0.
    EXPECT_EQ(counts["ok"] + counts["failed"] + counts["not-started"], 30) << err;
    EXPECT_NE(err.find("inputs not started: an output folder is full or read-only"),
              std::string::npos)
        << err;
  }
}

// One way of naming the same tree. An empty reportOrder leaves the order unchecked for that case.
struct WalkCase {
  const char* name;
  std::vector<std::string> args;         // after --out-dir OUT
  std::vector<std::string> outputs;      // under OUT
  std::vector<std::string> reportOrder;  // the inputs in the report, in order
};

// Before, a folder among the inputs was "outside the tree", and a tree reached
// through a link was outside itself.
TEST_F(BatchTest, FolderInputsAreWalkedAndMirroredWithoutFollowingLinks) {
  Write("scans/b.pcx", Picture(1));
  Write("scans/A.PCX", Picture(2));
  Write("scans/sub/c.Dcx", pcxtest::DcxFile({Picture(3), Picture(4)}));
  // Not a picture by its extension, so a walk must pass it by without a failure. A.PCX and c.Dcx
  // show that the case of the extension does not matter.
  Write("scans/sub/notes.txt", Bytes{'x'});
  Write("scans/sub/deeper/e.pcx", Picture(5));
  Write("elsewhere/secret.pcx", Picture(6));
  // A link to a folder and a link to a file, both inside the tree. Neither may be followed, or
  // secret.wmf or link.wmf would appear in the outputs.
  fs::create_symlink(Path("elsewhere"), Path("scans/away"));
  fs::create_symlink(Path("elsewhere/secret.pcx"), Path("scans/link.pcx"));
  fs::create_symlink(Path("scans"), Path("via"));
  // Sorted by byte values, capitals before small letters, because Tree returns a sorted map and
  // the names are compared in its order.
  const std::vector<std::string> all = {"A.wmf", "b.wmf", "sub/c-1.wmf", "sub/c-2.wmf",
                                        "sub/deeper/e.wmf"};
  const std::vector<std::string> order = {"scans/A.PCX", "scans/b.pcx", "scans/sub/c.Dcx",
                                          "scans/sub/deeper/e.pcx"};
  // A folder given without --tree is its own base, so scans/sub gives c-1.wmf at the top, while
  // inside the tree scans it gives sub/c-1.wmf. The last case names an input through a link to the
  // tree, and it must still be found inside.
  const WalkCase cases[] = {
      {"a folder", {Path("scans")}, all, order},
      {"a folder ended by a slash", {Path("scans").string() + "/"}, all, {}},
      {"a folder as its own tree", {"--tree", Path("scans"), Path("scans")}, all, order},
      {"a folder inside the tree",
       {"--tree", Path("scans"), Path("scans/sub")},
       {"sub/c-1.wmf", "sub/c-2.wmf", "sub/deeper/e.wmf"},
       {}},
      {"a subfolder without a tree",
       {Path("scans/sub")},
       {"c-1.wmf", "c-2.wmf", "deeper/e.wmf"},
       {}},
      {"an input through a link to the tree",
       {"--tree", Path("scans"), Path("via/sub/deeper/e.pcx")},
       {"sub/deeper/e.wmf"},
       {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const WalkCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string out = "out" + std::to_string(i), report = out + ".jsonl";
    // One worker, so the order of the report's lines is the order in which the walk found the
    // inputs.
    std::vector<std::string> args = {"batch",     "-q",      "-j",       "1",
                                     "--out-dir", Path(out), "--report", Path(report)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> written;
    for (const auto& [name, bytes] : Tree(out)) written.push_back(name);
    EXPECT_EQ(written, c.outputs);
    if (c.reportOrder.empty()) continue;
    std::vector<std::string> reported;
    const std::string folder = dir_.path().string() + "/";
    for (const std::string& line : Lines(ReadText(Path(report))))
      reported.push_back(
          line.substr(10 + folder.size(), line.find("\",\"status\"") - 10 - folder.size()));
    EXPECT_EQ(reported, c.reportOrder);
  }
}

// The one-machine recipe that docs/batches.md opens with, run as it stands, then again
// after more scans came: the rerun converts only those, and the report is read.
TEST_F(BatchTest, TheOneMachineRecipeConvertsATreeAndItsRerunFinishesIt) {
  if (!ProgramSays("jq", "jq-")) GTEST_SKIP() << "jq is not installed";
  for (int i = 0; i < 4; ++i) Write("scans/a/p" + std::to_string(i) + ".pcx", Picture(i + 1));
  Write("scans/bad.pcx", Bytes(300, 7));
  Write("scans/short.PCX", pcxtest::HeaderBytes(pcxtest::Layout(5, 1, 1, 64, 8)));
  const std::string recipe = RecipeBlock("pcxfilter batch --skip-existing --out-dir out");
  // The recipe calls pcxfilter by its bare name, so the folder of the built program goes to the
  // front of the search path.
  const std::string path = "PATH=\"" + interop::Pcxfilter()->parent_path().string() + ":$PATH\"; ";
  // Runs the recipe in the scratch folder, puts its standard output into the named file and
  // returns the messages. The recipe must end with 0 although one input fails in each run.
  auto run = [&](const std::string& out) {
    std::string err;
    EXPECT_EQ(interop::Run({"sh", "-c", path + "cd \"$1\" && " + recipe, "sh", dir_.path()},
                           Path(out), &err),
              0)
        << recipe << err;
    return err;
  };
  run("first");
  Write("scans/b/late.pcx", Picture(9));
  // The rerun imports just the scan that came late. The four pictures and short.PCX are skipped,
  // which makes five, and bad.pcx is tried and fails again.
  EXPECT_EQ(run("read"),
            "pcxfilter: scans/bad.pcx: not a PCX picture this filter reads (5301)\n"
            "pcxfilter: 1 imported, 1 failed, 5 skipped\n");
  // The report holds the lines of both runs, so the bad file is listed twice. short.PCX occurs
  // once, for the warning of its import.
  EXPECT_EQ(ReadText(Path("read")),
            "scans/bad.pcx: pcxfilter: scans/bad.pcx: not a PCX picture this filter reads (5301)\n"
            "scans/bad.pcx: pcxfilter: scans/bad.pcx: not a PCX picture this filter reads (5301)\n"
            "scans/short.PCX\n");
  std::vector<std::string> written;
  for (const auto& [name, bytes] : Tree("out")) written.push_back(name);
  // bad.pcx has no output, and the others lie in the folders of their inputs, the late one
  // included.
  EXPECT_EQ(written, (std::vector<std::string>{"a/p0.png", "a/p1.png", "a/p2.png", "a/p3.png",
                                               "b/late.png", "short.png"}));
}

}  // namespace

// End-to-end tests of pcxfilter batch at scale: input lists, shards of one list,
// resuming with --skip-existing, and the JSON-lines report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Lines;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

// A small 8-bit picture with its palette at the end; `seed` varies its pixels.
Bytes Picture(int seed) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, 13 + seed, 7);
  PcxBuilder builder(header);
  for (int y = 0; y < 7; ++y) {
    Bytes line(header.bytesPerLine, 0);
    for (int x = 0; x < 13 + seed; ++x) line[x] = BYTE(x * seed + y);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(i * seed), BYTE(255 - i)});
  return builder.Palette(12, rgb).Build();
}

class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(interop::WriteBytes(path, bytes)) << path;
    return path;
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  // A list file of `inputs`, ended by NUL bytes or by newlines.
  std::string List(const std::string& name, const std::vector<std::string>& inputs, bool nul) {
    Bytes text;
    for (const std::string& input : inputs) {
      text.insert(text.end(), input.begin(), input.end());
      text.push_back(nul ? '\0' : '\n');
    }
    return Write(name, text);
  }
  // The files of a folder, by name, with their contents.
  std::map<std::string, std::string> Folder(const std::string& name) const {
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
    if (interop::Have(interop::Peer::Python)) {
      std::string err;
      EXPECT_EQ(interop::Run({"python3", "-c", kScript, Path(name)}, {}, &err), 0) << err;
    }
    std::map<std::string, std::string> lines;
    const std::string folder = dir_.path().string() + "/";
    for (std::string line : Lines(ReadText(Path(name)))) {
      for (size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
      const std::string head = "{\"input\":\"";
      EXPECT_TRUE(line.starts_with(head)) << line;
      std::string input = line.substr(head.size(), line.find("\",\"status\"") - head.size());
      EXPECT_FALSE(lines.count(input)) << input << " twice";
      lines[input] = line;
    }
    return lines;
  }
  static std::string Status(const std::string& line) {
    size_t at = line.find("\"status\":\"") + 10;
    return line.substr(at, line.find('"', at) - at);
  }

  interop::ScratchDir dir_;
};

TEST_F(BatchTest, ShardsOfOneListImportEveryInputOnceAsOneRunDoes) {
  std::vector<std::string> inputs;
  for (int i = 1; i <= 5; ++i)
    inputs.push_back(Write("in/p" + std::to_string(i) + ".pcx", Picture(i)));
  inputs.push_back(Write("in/two\nlines.pcx", Picture(6)));
  inputs.push_back(Write("in/c.dcx", pcxtest::DcxFile({Picture(7), Picture(8)})));
  inputs.push_back(Write("in/bad.pcx", Bytes(300, 7)));
  // a.dcx's page 1 output is a-1.pcx's output, whichever shard sees which.
  inputs.push_back(Write("in/a.dcx", pcxtest::DcxFile({Picture(9)})));
  inputs.push_back(Write("in/a-1.pcx", Picture(10)));
  const std::string list = List("list0", inputs, true);
  Outcome whole = RunHost({"batch", "-q", "--files0-from", list, "--to", "wmf,ppm", "--out-dir",
                           Path("whole"), "--report", Path("whole.jsonl")});
  EXPECT_EQ(whole.status, 1);
  const std::map<std::string, std::string> wanted = Folder("whole");
  for (const char* name : {"p1.wmf", "two\nlines.ppm", "c-1.wmf", "c-2.ppm", "a-1.wmf"})
    EXPECT_TRUE(wanted.count(name)) << name;
  EXPECT_FALSE(wanted.count("a.wmf") || wanted.count("bad.wmf"));
  const std::map<std::string, std::string> report = ReadReport("whole.jsonl");
  EXPECT_EQ(report.size(), inputs.size());
  EXPECT_EQ(Status(report.at("in/a.dcx")), "failed");
  EXPECT_EQ(Status(report.at("in/c.dcx")), "ok");
  EXPECT_TRUE(report.count("in/two\\u000alines.pcx"));

  const size_t kShards = 3;
  std::map<std::string, std::string> shards;
  for (size_t k = 0; k < kShards; ++k) {
    SCOPED_TRACE("shard " + std::to_string(k));
    std::string name = "shard" + std::to_string(k) + ".jsonl";
    Outcome run = RunHost({"batch", "-q", "--files0-from", list, "--to", "wmf,ppm", "--shard",
                           std::to_string(k) + "/" + std::to_string(kShards), "--out-dir",
                           Path("shards"), "--report", Path(name)});
    EXPECT_LE(run.status, 1) << run.err;
    std::map<std::string, std::string> lines = ReadReport(name);
    EXPECT_EQ(lines.size(), (inputs.size() - k + kShards - 1) / kShards);
    for (const auto& [input, line] : lines) {
      EXPECT_TRUE(shards.emplace(input, Status(line)).second) << input << " in two shards";
      EXPECT_EQ(Status(line), Status(report.at(input))) << input;
    }
  }
  EXPECT_EQ(shards.size(), inputs.size());
  EXPECT_EQ(Folder("shards"), wanted);

  // The same list one path a line, and on the command line, gives the same.
  std::vector<std::string> firstThree(inputs.begin(), inputs.begin() + 3);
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
  const std::vector<std::string> common = {"batch", "-q", "--to", "wmf,ppm", "--out-dir"};
  auto batch = [&](const std::string& out, std::vector<std::string> extra,
                   const std::vector<std::string>& which) {
    std::vector<std::string> args = common;
    args.push_back(Path(out));
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), which.begin(), which.end());
    return RunHost(args);
  };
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
  EXPECT_EQ(statusOf, (std::map<std::string, std::string>{{"in/p1.pcx", "skipped"},
                                                          {"in/p2.pcx", "skipped"},
                                                          {"in/p3.pcx", "ok"},
                                                          {"in/p4.pcx", "ok"},
                                                          {"in/p5.pcx", "ok"},
                                                          {"in/p6.pcx", "ok"},
                                                          {"in/d.dcx", "ok"}}));
  std::map<std::string, std::string> out = Folder("out");
  EXPECT_EQ(out["p1.wmf"], "done");
  out.erase(".p4.wmf.x1Y2z3");
  out["p1.wmf"] = Folder("clean")["p1.wmf"];
  EXPECT_EQ(out, Folder("clean"));
  Outcome again = RunHost({"batch", "--skip-existing", "--out-dir", Path("out"), "--to", "wmf,ppm",
                           inputs[0], inputs[5]});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "pcxfilter: 0 imported, 0 failed, 2 skipped\n");
}

TEST_F(BatchTest, ReportHasOneValidLinePerInputAlsoForFailures) {
  const std::vector<std::string> inputs = {
      Write("in/good.pcx", Picture(1)),
      Write("in/bad.pcx", Bytes(300, 7)),
      Path("in/missing\xff.pcx"),
      Write("other/good.pcx", Picture(2)),
      Write("in/d.dcx",
            [] {
              Bytes dcx = pcxtest::DcxFile({Picture(3), Picture(4), Picture(5)});
              dcx[pcxtest::DcxOffset(dcx, 1)] = 0;
              return dcx;
            }()),
  };
  std::vector<std::string> args = {"batch",     "-q",   "-j",  "2",        "--out-dir",
                                   Path("out"), "--to", "wmf", "--report", Path("r.jsonl")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  Outcome run = RunHost(args);
  EXPECT_EQ(run.status, 1);
  const std::map<std::string, std::string> lines = ReadReport("r.jsonl");
  ASSERT_EQ(lines.size(), inputs.size());
  const std::pair<std::string, std::string> wants[] = {
      {"in/good.pcx", R"("status":"ok","result":0,"outputs":["out/good.wmf"],"size":)"},
      {"in/bad.pcx", R"("status":"failed","result":5301,"outputs":[],"size":)"},
      {"in/missing\\ufffd.pcx", R"("status":"failed","result":null,"outputs":[],"size":null,)"},
      {"other/good.pcx", R"("status":"failed","result":null,"outputs":[],"size":null,)"},
      {"in/d.dcx",
       R"("status":"failed","result":5301,"outputs":["out/d-1.wmf","out/d-3.wmf"],"size":)"},
  };
  const std::pair<std::string, std::string> errors[] = {
      {"in/good.pcx", R"x("errors":[]})x"},
      {"in/bad.pcx",
       R"x("errors":["pcxfilter: in/bad.pcx: not a PCX picture this filter reads (5301)"]})x"},
      {"in/missing\\ufffd.pcx", R"x(: cannot open: No such file or directory"]})x"},
      {"other/good.pcx",
       R"x("errors":["pcxfilter: other/good.pcx: its output out/good.wmf is also the output of in/good.pcx"]})x"},
      {"in/d.dcx",
       R"x("errors":["pcxfilter: in/d.dcx: page 2: not a PCX picture this filter reads (5301)"]})x"},
  };
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(wants[i].first);
    ASSERT_TRUE(lines.count(wants[i].first));
    const std::string& line = lines.at(wants[i].first);
    EXPECT_NE(line.find(wants[i].second), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(errors[i].second)) << line;
  }
}

struct UsageCase {
  std::vector<std::string> args;
  int status;
  const char* says;
};

TEST_F(BatchTest, ShardsAndListsAreChecked) {
  const std::string pcx = Write("a.pcx", Picture(1));
  const UsageCase cases[] = {
      {{"--shard", "3/3", pcx}, 2, "--shard: takes K/N, N shards and this one K, with 0 <= K < N"},
      {{"--shard", "0/0", pcx}, 2, "--shard: takes K/N"},
      {{"--shard", "1", pcx}, 2, "--shard: takes K/N"},
      {{"--shard", "-1/2", pcx}, 2, "--shard: takes K/N"},
      {{"--files-from", "-", "--files0-from", "-"}, 2, "standard input can be read only once"},
      {{"--files-from", Path("none")}, 1, "none: cannot open: No such file or directory"},
      {{"--files-from", List("dash", {"-"}, false)}, 2, "reads files only"},
      {{}, 2, "needs --out-dir DIR and at least one INPUT or --files-from FILE"},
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
  EXPECT_EQ(empty.err, "pcxfilter: 0 imported, 0 failed\n");
}

}  // namespace

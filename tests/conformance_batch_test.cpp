// The recipe of docs/batches.md for GNU parallel, run for real on this machine: a tree listed
// by its find line, four shards run by parallel with its retry rule, one shard
// stopped while it imports and retried, and the reports merged by its jq lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/batch_run.h"
#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Lines;
using hosttest::ReadText;
using pcxtest::Bytes;

Bytes Picture(int seed) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, 11 + seed, 6);
  pcxtest::PcxBuilder builder(header);
  for (int y = 0; y < 6; ++y) {
    Bytes line(header.bytesPerLine, 0);
    for (int x = 0; x < 11 + seed; ++x) line[x] = BYTE(x * seed + 7 * y);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(255 - i), BYTE(i), BYTE(i * seed)});
  return builder.Palette(12, rgb).Build();
}

// `text` with each of `edits` made, every one of which must apply.
std::string Edited(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the recipe no longer holds " << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

// A JSON field of a report line, as it is written: "status" gives ok, ...
std::string Field(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  size_t end = line[at] == '"' ? line.find('"', at + 1) + 1 : line.find_first_of(",}", at);
  std::string value = line.substr(at, end - at);
  return value.starts_with('"') ? value.substr(1, value.size() - 2) : value;
}

TEST(BatchConformance, TheReadmesParallelRecipeImportsEveryInputOnceAndRetriesOnlyTheStoppedShard) {
  if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  if (!batchtest::ProgramSays("parallel", "GNU parallel"))
    GTEST_SKIP() << "GNU parallel is not installed";
  if (!batchtest::ProgramSays("jq", "jq-")) GTEST_SKIP() << "jq is not installed";
  interop::ScratchDir dir;
  const fs::path data = dir / "data";
  // The list is sorted bytewise, so sub/a.PCX comes before sub/a.pcx, whose
  // outputs have its name: sub/a.pcx fails, as does sub/bad.pcx.
  std::map<std::string, Bytes> good = {
      {"a.pcx", Picture(1)},
      {"b.pcx", Picture(2)},
      {"sub/a.PCX", Picture(3)},
      {"sub/A.PCX", Picture(4)},
      {"sub/two words.pcx", Picture(5)},
      {"sub/deep/c.pcx", Picture(6)},
      {"-dash/d.pcx", Picture(7)},
      {"f.dcx", pcxtest::DcxFile({Picture(8), Picture(9)})},
  };
  for (const auto& [name, bytes] : good) {
    fs::create_directories((data / "scans" / name).parent_path());
    ASSERT_TRUE(interop::WriteBytes(data / "scans" / name, bytes));
  }
  ASSERT_TRUE(interop::WriteBytes(data / "scans/sub/a.pcx", Picture(10)));
  ASSERT_TRUE(interop::WriteBytes(data / "scans/sub/bad.pcx", Bytes(300, 7)));
  const fs::path slow = data / "scans/deep/slow.pcx";
  fs::create_directories(slow.parent_path());
  ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
  const Bytes slowPicture = Picture(11);
  good["deep/slow.pcx"] = slowPicture;
  fs::create_directories(data / "reports");

  const std::string recipe = batchtest::RecipeBlock("seq 0 31 | parallel");
  const std::string script =
      "PATH=\"$1:$PATH\"\nexport LC_ALL=C\n" +
      Edited(recipe,
             {{"/data/", data.string() + "/"},
              {"--sshloginfile machines.txt", "--sshlogin : --joblog " + (dir / "log").string()},
              {"seq 0 31", "seq 0 3"},
              {"{}/32", "{}/4"}});
  const std::string bin = fs::path(*interop::Pcxfilter()).parent_path();
  std::string err;
  std::future<int> run = std::async(std::launch::async, [&] {
    return interop::Run({"sh", "-c", script, "sh", bin}, dir / "out", &err);
  });
  // The shard that reaches slow.pcx is stopped there: its main process gets TERM.
  int fifo = batchtest::AwaitReader(slow);
  ASSERT_GE(fifo, 0) << "no worker opened " << slow;
  std::vector<pid_t> workers = batchtest::Holders(slow);
  ASSERT_EQ(workers.size(), 1u);
  const pid_t stopped = batchtest::ParentOf(workers[0]);
  ASSERT_EQ(ReadText("/proc/" + std::to_string(stopped) + "/comm"), "pcxfilter\n");
  kill(stopped, SIGTERM);
  EXPECT_TRUE(batchtest::ReadersGone(fifo));
  close(fifo);
  // parallel runs it again, and this time slow.pcx has its bytes.
  fifo = batchtest::AwaitReader(slow);
  ASSERT_GE(fifo, 0) << "parallel did not retry the stopped shard";
  EXPECT_EQ(write(fifo, slowPicture.data(), slowPicture.size()), ssize_t(slowPicture.size()));
  close(fifo);
  ASSERT_EQ(run.get(), 0) << script << err;

  // parallel's final statuses: 0 for each shard, its bad file's 1 turned into 0.
  std::vector<std::string> statuses;
  for (const std::string& row : Lines(ReadText(dir / "log"))) {
    std::vector<std::string> columns;
    for (size_t start = 0, tab; start <= row.size(); start = tab + 1) {
      tab = std::min(row.find('\t', start), row.size());
      columns.push_back(row.substr(start, tab - start));
    }
    ASSERT_GE(columns.size(), 7u) << row;
    if (columns[0] != "Seq") statuses.push_back(columns[6]);
  }
  EXPECT_EQ(statuses, std::vector<std::string>(4, "0"));
  // Each run of a shard gives each of its inputs a line: the stopped shard ran
  // twice, the others (one of them with a bad file) once.
  size_t stoppedShards = 0;
  for (const auto& report : fs::directory_iterator(data / "reports")) {
    SCOPED_TRACE(report.path().filename().string());
    const std::string text = ReadText(report.path());
    const bool wasStopped = text.find("\"status\":\"interrupted\"") != std::string::npos;
    stoppedShards += wasStopped;
    std::map<std::string, int> lines;
    for (const std::string& line : Lines(text)) ++lines[Field(line, "input")];
    for (const auto& [input, count] : lines) EXPECT_EQ(count, wasStopped ? 2 : 1) << input;
  }
  EXPECT_EQ(stoppedShards, 1u);

  // No output was written twice or by two inputs; each is what import makes.
  std::map<std::string, std::string> writer;
  std::map<std::string, int> oks;
  for (const auto& report : fs::directory_iterator(data / "reports")) {
    for (const std::string& line : Lines(ReadText(report.path()))) {
      if (Field(line, "status") != "ok") continue;
      const std::string input = Field(line, "input");
      ++oks[input];
      const std::string outputs = line.substr(line.find("\"outputs\":[") + 11);
      for (size_t at = 0; (at = outputs.find('"', at)) < outputs.find(']');) {
        size_t end = outputs.find('"', at + 1);
        EXPECT_TRUE(writer.emplace(outputs.substr(at + 1, end - at - 1), input).second)
            << outputs.substr(at + 1, end - at - 1) << " written twice";
        at = end + 1;
      }
    }
  }
  for (const auto& [input, count] : oks) EXPECT_EQ(count, 1) << input << " imported twice";
  EXPECT_EQ(oks.size(), good.size());
  for (const auto& [name, bytes] : good) {
    SCOPED_TRACE(name);
    const fs::path input = dir / "ref" / name;
    fs::create_directories(input.parent_path());
    interop::WriteBytes(input, bytes);
    const std::string stem = name.substr(0, name.rfind('.'));
    ASSERT_EQ(hosttest::RunHost({"import", "-q", input, dir / "ref" / (stem + ".wmf"),
                                 dir / "ref" / (stem + ".png")})
                  .status,
              0);
    for (const std::string& page : name.ends_with(".dcx") ? std::vector<std::string>{"-1", "-2"}
                                                          : std::vector<std::string>{""}) {
      for (const char* ext : {".wmf", ".png"}) {
        const std::string output = stem + page + ext;
        EXPECT_EQ(interop::ReadBytes(data / "out" / output),
                  interop::ReadBytes(dir / "ref" / output))
            << output;
      }
    }
  }

  // The merge of docs/batches.md gives each input's true state.
  const std::string merge = batchtest::RecipeBlock("sort reports/*.jsonl");
  ASSERT_EQ(interop::Run({"sh", "-c", "cd \"$1\" && " + merge, "sh", data}, dir / "totals", &err),
            0)
      << merge << err;
  ASSERT_EQ(
      interop::Run({"jq", "-c", "map({status, inputs})", dir / "totals"}, dir / "counts", &err), 0)
      << err;
  EXPECT_EQ(ReadText(dir / "counts"),
            "[{\"status\":\"failed\",\"inputs\":2},{\"status\":\"ok\","
            "\"inputs\":" +
                std::to_string(good.size()) + "}]\n");
  EXPECT_EQ(ReadText(data / "failed.list"), (data / "scans/sub/a.pcx").string() + '\0' +
                                                (data / "scans/sub/bad.pcx").string() + '\0');
}

}  // namespace

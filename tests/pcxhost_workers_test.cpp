// Imports and plays in worker processes against imports and plays in the calling
// process: the same pictures from every kind of input and the same rasters of every
// kind of metafile, callbacks on the calling thread and calls from inside them, many
// threads at once, a fork beside an import, a read beside an import of the same
// input, a worker that dies, and a host that never plays.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winhost.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pcxhost.h"
#include "support/interop.h"
#include "support/pcx_builder.h"
#include "support/pcxhost_handles.h"
#include "support/wmf_hostile.h"
#include "support/wmf_records.h"

namespace {

using pcxtest::Bytes;
using pcxtest::PcxBuilder;

using pcxtest::Filter;
using pcxtest::Input;
using pcxtest::Options;
using pcxtest::Picture;

// One 8-bit plane with its palette at the end; `seed` makes each picture its own.
Bytes EightBit(int width, int height, int seed = 0) {
  return pcxtest::EightBitRamp(width, height, seed);
}

Filter OpenFilter(bool isolated) {
  pcx_set_isolation(isolated);
  pcx_filter* filter = nullptr;
  EXPECT_EQ(pcx_filter_open(PCX_MODULE_PATH, &filter), PCX_OK) << pcx_last_message();
  pcx_set_isolation(0);
  return Filter(filter);
}

// What a picture is: its status, message, exact metafile, pixels and texts.
struct Seen {
  int status = 0;
  std::string message;
  Bytes metafile;
  Bytes rgb;
  std::string colours;
  std::string warning;

  bool operator==(const Seen&) const = default;
};

Seen Import(pcx_filter* filter, pcx_input* input, size_t page, const pcx_options* options) {
  Seen seen;
  pcx_picture* picture = nullptr;
  seen.status = pcx_import(filter, input, page, options, &picture);
  seen.message = pcx_last_message();
  if (seen.status != PCX_OK) return seen;
  Picture owned(picture);
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pcx_picture_metafile(picture, 0, &data, &size), PCX_OK);
  seen.metafile.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
  pcx_buffer_free(data);
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  EXPECT_EQ(pcx_picture_rgb(picture, &pixels, &stride), PCX_OK) << pcx_last_message();
  seen.rgb.assign(pixels, pixels + stride * pcx_picture_height(picture));
  seen.colours = pcx_picture_colour_source(picture);
  seen.warning = pcx_picture_warning(picture);
  return seen;
}

class WorkersTest : public testing::Test {
 protected:
  void SetUp() override {
    isolated_ = OpenFilter(true);
    inProcess_ = OpenFilter(false);
    pcx_options* options = nullptr;
    ASSERT_EQ(pcx_options_new(&options), PCX_OK);
    options_.reset(options);
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(interop::WriteBytes(path, bytes));
    return path;
  }

  Filter isolated_;
  Filter inProcess_;
  Options options_;
  interop::ScratchDir dir_;
};

Input OpenPath(const std::string& path) {
  pcx_input* input = nullptr;
  EXPECT_EQ(pcx_input_open_file(path.c_str(), &input), PCX_OK) << pcx_last_message();
  return Input(input);
}

Input OpenMemory(const Bytes& bytes) {
  pcx_input* input = nullptr;
  EXPECT_EQ(pcx_input_open_memory(bytes.data(), bytes.size(), "memory", &input), PCX_OK);
  return Input(input);
}

TEST_F(WorkersTest, ImportsGiveWhatInProcessImportsGive) {
  const Bytes eight = EightBit(41, 17);
  const Bytes dcx = pcxtest::DcxFile({EightBit(9, 5, 1), pcxtest::TrueColourGradient(13, 6)});
  const Bytes cut = PcxBuilder(pcxtest::Layout(5, 1, 8, 30, 20)).Line(Bytes(30, 3)).Build();
  struct Case {
    const char* name;
    Bytes bytes;
    bool inMemory;
    size_t page;
    bool hostIO;
    int reduce;
    int depth;
  };
  const Case cases[] = {
      {"file the filter opens", eight, false, 0, false, 1, 24},
      {"file through host I/O", eight, false, 0, true, 1, 24},
      {"memory", eight, true, 0, false, 1, 24},
      {"reduced", eight, false, 0, false, 2, 24},
      {"colour reduction on an 8-bit screen", pcxtest::TrueColourGradient(31, 19), true, 0, false,
       1, 8},
      {"page of a DCX file", dcx, false, 2, false, 1, 24},
      {"page of a DCX file in memory", dcx, true, 1, false, 1, 24},
      {"file that ends early", cut, false, 0, false, 1, 24},
      {"not a PCX file", Bytes(300, 'x'), true, 0, false, 1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input input = c.inMemory ? OpenMemory(c.bytes) : OpenPath(Write("in.pcx", c.bytes));
    pcx_options_set_host_io(options_.get(), c.hostIO);
    pcx_options_set_reduce(options_.get(), c.reduce);
    pcx_options_set_screen_depth(options_.get(), c.depth);
    const Seen there = Import(isolated_.get(), input.get(), c.page, options_.get());
    const int thereResult = pcx_last_filter_result();
    const Seen here = Import(inProcess_.get(), input.get(), c.page, options_.get());
    EXPECT_EQ(pcx_last_filter_result(), thereResult);
    EXPECT_TRUE(there == here) << there.message << " / " << here.message;
  }
}

// Progress values, and what a callback may do: free a picture, not call the library.
struct Reentry {
  pcx_filter* filter;
  pcx_input* input;
  pcx_picture* doomed;
  int calls = 0;
  int refusal = PCX_OK;
  std::string message;
};

int ReenterAndCancel(void* context, int) {
  auto* r = static_cast<Reentry*>(context);
  if (++r->calls == 1) {
    pcx_picture* inner = nullptr;
    r->refusal = pcx_import(r->filter, r->input, 0, nullptr, &inner);
    r->message = pcx_last_message();
    pcx_picture_free(r->doomed);
  }
  return r->calls >= 3;
}

TEST_F(WorkersTest, CallbacksMayFreeAPictureButNotCallTheLibrary) {
  Input input = OpenMemory(EightBit(300, 200));
  for (bool isolated : {true, false}) {
    SCOPED_TRACE(isolated ? "in a worker" : "in-process");
    pcx_filter* filter = isolated ? isolated_.get() : inProcess_.get();
    pcx_picture* doomed = nullptr;
    ASSERT_EQ(pcx_import(filter, input.get(), 0, nullptr, &doomed), PCX_OK);
    Reentry r{filter, input.get(), doomed, 0, PCX_OK, ""};
    pcx_options_set_progress(options_.get(), ReenterAndCancel, &r);
    pcx_picture* picture = nullptr;
    EXPECT_EQ(pcx_import(filter, input.get(), 0, options_.get(), &picture), PCX_ERR_CANCELLED);
    EXPECT_EQ(pcx_last_filter_result(), 5310);
    EXPECT_GE(r.calls, 3);
    EXPECT_EQ(r.refusal, PCX_ERR_ARGUMENT);
    EXPECT_EQ(r.message, "called from a callback");
    pcx_options_set_progress(options_.get(), nullptr, nullptr);
    EXPECT_EQ(pcx_import(filter, input.get(), 0, nullptr, &picture), PCX_OK);
    pcx_picture_free(picture);
  }
}

TEST_F(WorkersTest, ManyThreadsGiveThePixelsOfOne) {
  constexpr int kPictures = 12;
  std::vector<Bytes> files;
  std::vector<Seen> alone;
  for (int i = 0; i < kPictures; ++i) {
    files.push_back(i % 3 ? EightBit(20 + i, 10 + i, i) : pcxtest::TrueColourGradient(15 + i, 9));
    Input input = OpenMemory(files.back());
    alone.push_back(Import(isolated_.get(), input.get(), 0, nullptr));
    ASSERT_EQ(alone.back().status, PCX_OK) << alone.back().message;
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (int i = t % kPictures; i < kPictures; i += 4) {
          Input input = OpenMemory(files[i]);
          if (!(Import(isolated_.get(), input.get(), 0, nullptr) == alone[i])) ++wrong;
        }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(WorkersTest, AForkBesideAnImportGivesTheChildWorkingImports) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the AddressSanitizer's allocator may be left locked in the child of a "
                  "fork beside another thread's allocation";
#endif
  Input input = OpenMemory(EightBit(200, 150));
  for (bool isolated : {true, false}) {
    SCOPED_TRACE(isolated ? "in a worker" : "in-process");
    pcx_filter* filter = isolated ? isolated_.get() : inProcess_.get();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::thread importer([&] {
      while (!stop) {
        pcx_picture* picture = nullptr;
        if (pcx_import(filter, input.get(), 0, nullptr, &picture) == PCX_OK) ++done;
        pcx_picture_free(picture);
      }
    });
    while (done == 0) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) {
      pid_t child = fork();
      if (child == 0) {
        pcx_picture* picture = nullptr;
        _exit(pcx_import(filter, input.get(), 0, nullptr, &picture) == PCX_OK ? 0 : 1);
      }
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    stop = true;
    importer.join();
  }
}

TEST_F(WorkersTest, AReadBesideAHostIOImportOfTheSameInputFindsItsBytes) {
  const Bytes bytes = EightBit(400, 300);
  const std::string path = Write("same.pcx", bytes);
  pcx_options_set_host_io(options_.get(), 1);
  for (bool isolated : {true, false}) {
    SCOPED_TRACE(isolated ? "in a worker" : "in-process");
    pcx_filter* filter = isolated ? isolated_.get() : inProcess_.get();
    Input input = OpenPath(path);
    std::thread importer([&] {
      pcx_picture* picture = nullptr;
      EXPECT_EQ(pcx_import(filter, input.get(), 0, options_.get(), &picture), PCX_OK);
      pcx_picture_free(picture);
    });
    Bytes read(bytes.size());
    for (int i = 0; i < 200; ++i) {
      size_t got = 0;
      ASSERT_EQ(pcx_input_read(input.get(), 0, 0, read.data(), read.size(), &got), PCX_OK);
      ASSERT_EQ(got, bytes.size());
      ASSERT_TRUE(read == bytes);
    }
    importer.join();
  }
}

// Kills every child of this process: the worker of the import under way.
int KillWorkers(void*, int) {
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* task = tasks ? readdir(tasks) : nullptr) {
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t pid; children >> pid;) kill(pid, SIGKILL);
  }
  if (tasks) closedir(tasks);
  return 0;
}

TEST_F(WorkersTest, AWorkerThatDiesIsAStatusAndTheNextImportGetsAnother) {
  Input input = OpenMemory(EightBit(300, 200));
  pcx_options_set_progress(options_.get(), KillWorkers, nullptr);
  pcx_picture* picture = nullptr;
  EXPECT_EQ(pcx_import(isolated_.get(), input.get(), 0, options_.get(), &picture), PCX_ERR_WORKER);
  EXPECT_NE(std::string(pcx_last_message()).find("SIGKILL"), std::string::npos)
      << pcx_last_message();
  EXPECT_EQ(pcx_import(isolated_.get(), input.get(), 0, nullptr, &picture), PCX_OK)
      << pcx_last_message();
  pcx_picture_free(picture);
}

// Bytes in memory larger than the worker's memory budget find no room there.
TEST_F(WorkersTest, BytesLargerThanTheMemoryBudgetAreAStatus) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's shadow leaves no address-space limit";
#endif
  Bytes bytes = EightBit(30, 20);
  bytes.resize(size_t{80} << 20);
  Input input = OpenMemory(bytes);
  ASSERT_EQ(pcx_options_set_memory_budget(options_.get(), uint64_t{48} << 20), PCX_OK);
  pcx_picture* picture = nullptr;
  EXPECT_EQ(pcx_import(isolated_.get(), input.get(), 0, options_.get(), &picture), PCX_ERR_NOMEM);
  EXPECT_NE(
      std::string(pcx_last_message()).find("not enough memory for the input's 83886080 bytes"),
      std::string::npos)
      << pcx_last_message();
  EXPECT_EQ(pcx_import(isolated_.get(), input.get(), 0, nullptr, &picture), PCX_OK)
      << pcx_last_message();
  pcx_picture_free(picture);
}

TEST_F(WorkersTest, AModuleThatCannotBeLoadedIsRefusedByTheWorker) {
  pcx_set_isolation(1);
  pcx_filter* filter = nullptr;
  EXPECT_EQ(pcx_filter_open("/nonexistent/libpcx.so", &filter), PCX_ERR_MODULE);
  EXPECT_NE(std::string(pcx_last_message()).find("/nonexistent/libpcx.so: "), std::string::npos);
  pcx_set_isolation(0);
}

// A placeable metafile file of the records over width x height units at 96 an inch.
Bytes Placeable(const Bytes& records, int width, int height) {
  Bytes file = wmf::PlaceableHeader(RECT{0, 0, SHORT(width), SHORT(height)}, 96);
  file.insert(file.end(), records.begin(), records.end());
  return file;
}

// The metafile of an imported picture, as a file for other programs.
Bytes MetafileFile(pcx_filter* filter, const Bytes& pcx) {
  Input input = OpenMemory(pcx);
  pcx_picture* picture = nullptr;
  EXPECT_EQ(pcx_import(filter, input.get(), 0, nullptr, &picture), PCX_OK) << pcx_last_message();
  Picture owned(picture);
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pcx_picture_metafile(picture, PCX_METAFILE_PLACEABLE, &data, &size), PCX_OK);
  Bytes bytes(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
  pcx_buffer_free(data);
  return bytes;
}

// What the plays of a picture give: the status and message of each call, the pixels
// at its own size and the PNG and PPM of a save with the options.
struct Played {
  std::vector<int> statuses;
  std::vector<std::string> messages;
  Bytes rgb, png, ppm;

  bool operator==(const Played&) const = default;
};

void PlayAll(pcx_picture* picture, const pcx_options* options, Played* played) {
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  played->statuses.push_back(pcx_picture_rgb(picture, &pixels, &stride));
  played->messages.push_back(pcx_last_message());
  if (pixels) played->rgb.assign(pixels, pixels + stride * pcx_picture_height(picture));
  for (auto [format, out] :
       {std::pair{PCX_FORMAT_PNG, &played->png}, {PCX_FORMAT_PPM, &played->ppm}}) {
    void* data = nullptr;
    size_t size = 0;
    played->statuses.push_back(pcx_picture_encode(picture, format, options, &data, &size));
    played->messages.push_back(pcx_last_message());
    if (data) out->assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    pcx_buffer_free(data);
  }
}

// A metafile from elsewhere, made a picture with isolation on or off, and played.
Played PlayMetafile(bool isolated, const Bytes& file, const pcx_options* options) {
  Played played;
  pcx_set_isolation(isolated);
  pcx_picture* picture = nullptr;
  played.statuses.push_back(pcx_picture_from_metafile(file.data(), file.size(), options, &picture));
  played.messages.push_back(pcx_last_message());
  pcx_set_isolation(0);
  Picture owned(picture);
  if (picture) PlayAll(picture, options, &played);
  return played;
}

Played PlayImport(pcx_filter* filter, const Bytes& pcx, const pcx_options* options) {
  Played played;
  Input input = OpenMemory(pcx);
  pcx_picture* picture = nullptr;
  played.statuses.push_back(pcx_import(filter, input.get(), 0, nullptr, &picture));
  Picture owned(picture);
  if (picture) PlayAll(picture, options, &played);
  return played;
}

TEST_F(WorkersTest, PlaysInWorkersGiveWhatPlaysInProcessGive) {
  const Bytes eight = EightBit(41, 17);
  const Bytes imported = MetafileFile(inProcess_.get(), eight);
  const Bytes inversions = Placeable(wmf::RepeatedInversions(30, 20).bytes, 30, 20);
  const Bytes badRecord =
      Placeable(wmf::MetafileOf({wmf::RecordOf(META_RECTANGLE, {1, 2})}), 20, 10);
  // A version the platform does not take, though the records can be read.
  Bytes otherVersion = imported;
  otherVersion[22 + 4] = 0x00;
  otherVersion[22 + 5] = 0x02;
  Bytes cut(imported.begin(), imported.end() - 40);
  struct Case {
    const char* name;
    Bytes bytes;
    bool pcx;  // imported from PCX bytes, else made from metafile bytes
    unsigned width, height, dpi, budget;
    uint64_t maxPixels;
  };
  const Case cases[] = {
      {"a metafile from elsewhere at its own size", imported, false, 0, 0, 0, 0, 0},
      {"a metafile from elsewhere at another size", imported, false, 90, 35, 0, 0, 0},
      {"an imported picture at another size", eight, true, 62, 34, 0, 0, 0},
      {"an imported picture at another resolution", eight, true, 0, 0, 300, 0, 0},
      {"an imported picture larger than the pixel limit", eight, true, 0, 0, 0, 0, 100},
      {"records that pass the render budget", inversions, false, 0, 0, 0, 0, 0},
      {"records within a budget raised for them", inversions, false, 0, 0, 0, 1000, 0},
      {"a record that cannot be played", badRecord, false, 0, 0, 0, 0, 0},
      {"a version the platform refuses", otherVersion, false, 0, 0, 0, 0, 0},
      {"a metafile cut short", cut, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    pcx_options* made = nullptr;
    ASSERT_EQ(pcx_options_new(&made), PCX_OK);
    options.reset(made);
    EXPECT_EQ(pcx_options_set_render_size(made, c.width, c.height), PCX_OK);
    EXPECT_EQ(pcx_options_set_render_dpi(made, c.dpi), PCX_OK);
    EXPECT_EQ(pcx_options_set_render_budget(made, c.budget), PCX_OK);
    EXPECT_EQ(pcx_options_set_max_pixels(made, c.maxPixels ? c.maxPixels : PCX_DEFAULT_MAX_PIXELS),
              PCX_OK);
    const Played there =
        c.pcx ? PlayImport(isolated_.get(), c.bytes, made) : PlayMetafile(true, c.bytes, made);
    const Played here =
        c.pcx ? PlayImport(inProcess_.get(), c.bytes, made) : PlayMetafile(false, c.bytes, made);
    EXPECT_TRUE(there == here) << testing::PrintToString(there.messages) << " / "
                               << testing::PrintToString(here.messages);
  }
}

// With isolation on, this process's platform never loads a metafile, which every play
// needs: plays work while its global memory cannot hold a byte, and fail in-process.
TEST_F(WorkersTest, TheHostNeverPlays) {
  const Bytes eight = EightBit(41, 17);
  const Bytes file = MetafileFile(inProcess_.get(), eight);
  Options options;
  pcx_options* made = nullptr;
  ASSERT_EQ(pcx_options_new(&made), PCX_OK);
  options.reset(made);
  ASSERT_EQ(pcx_options_set_render_size(made, 80, 40), PCX_OK);
  const Played expected = PlayMetafile(true, file, made);
  Win16SetGlobalBudget(1);
  EXPECT_TRUE(PlayMetafile(true, file, made) == expected);
  EXPECT_EQ(PlayImport(isolated_.get(), eight, made).statuses, std::vector<int>(4, PCX_OK));
  EXPECT_EQ(PlayMetafile(false, file, made).statuses, std::vector<int>{PCX_ERR_METAFILE});
  Win16SetGlobalBudget(0);
}

// Kills every child of this process until told to stop.
struct WorkerKiller {
  std::atomic<bool> stop{false};
  std::thread thread{[this] {
    while (!stop) KillWorkers(nullptr, 0);
  }};
  ~WorkerKiller() {
    stop = true;
    thread.join();
  }
};

TEST_F(WorkersTest, AWorkerKilledInAPlayIsAStatusAndTheNextPlayGetsAnother) {
  // 1000 inversions of 2000 x 2000 pixels: seconds of work, ended by the kill.
  const Bytes file = Placeable(wmf::RepeatedInversions(2000, 2000).bytes, 2000, 2000);
  pcx_options_set_render_budget(options_.get(), 1000);
  pcx_set_isolation(1);
  pcx_picture* picture = nullptr;
  ASSERT_EQ(pcx_picture_from_metafile(file.data(), file.size(), nullptr, &picture), PCX_OK);
  pcx_set_isolation(0);
  Picture owned(picture);
  void* data = nullptr;
  size_t size = 0;
  {
    WorkerKiller killer;
    EXPECT_EQ(pcx_picture_encode(picture, PCX_FORMAT_PPM, options_.get(), &data, &size),
              PCX_ERR_WORKER);
  }
  // Killed in its play, or already while it started.
  EXPECT_NE(std::string(pcx_last_message()).find("worker"), std::string::npos)
      << pcx_last_message();
  pcx_options_set_render_size(options_.get(), 20, 20);
  EXPECT_EQ(pcx_picture_encode(picture, PCX_FORMAT_PPM, options_.get(), &data, &size), PCX_OK)
      << pcx_last_message();
  pcx_buffer_free(data);
}

}  // namespace

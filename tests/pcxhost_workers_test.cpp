// Imports in worker processes against imports in the calling process: the same
// pictures from every kind of input, callbacks on the calling thread and calls from
// inside them, many threads at once, a fork beside an import, a read beside an
// import of the same input, and a worker that dies.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

using pcxtest::Bytes;
using pcxtest::PcxBuilder;

using pcxtest::Filter;
using pcxtest::Input;
using pcxtest::Options;
using pcxtest::Picture;

// One 8-bit plane with its palette at the end; `seed` makes each picture its own.
Bytes EightBit(int width, int height, int seed = 0) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, width, height);
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    Bytes line(header.bytesPerLine, 0);
    for (int x = 0; x < width; ++x) line[x] = BYTE(x * 7 + y * 11 + seed);
    builder.Line(line);
  }
  Bytes rgb;
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(255 - i), BYTE(i * 7)});
  return builder.Palette(12, rgb).Build();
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

TEST_F(WorkersTest, AModuleThatCannotBeLoadedIsRefusedByTheWorker) {
  pcx_set_isolation(1);
  pcx_filter* filter = nullptr;
  EXPECT_EQ(pcx_filter_open("/nonexistent/libpcx.so", &filter), PCX_ERR_MODULE);
  EXPECT_NE(std::string(pcx_last_message()).find("/nonexistent/libpcx.so: "), std::string::npos);
  pcx_set_isolation(0);
}

}  // namespace

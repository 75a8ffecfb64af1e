// The GdkPixbuf loader from many threads at once against one thread, as a program that
// shows a folder of pictures loads them: gdk_pixbuf_new_from_file of every file of a
// set of real-world files (the examples and the test data, made by independent
// programs), pictures of 320 x 200 in five layouts, and two of 1600 x 1200. GdkPixbuf
// reads a private cache that lists the build's loader alone.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pictures.h"

namespace {

namespace fs = std::filesystem;

struct Files {
  std::vector<std::string> paths;
  std::string failure;
};

void Write(const fs::path& path, const bench::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Loads(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (pixbuf) g_object_unref(pixbuf);
  return pixbuf != nullptr;
}

fs::path g_dir;

// Made once, and removed at exit: the loader cache, the pictures, and the list of those
// the loader reads.
const Files& TheFiles() {
  static const Files files = [] {
    Files made;
    g_dir = fs::temp_directory_path() / ("bench-pixbuf-" + std::to_string(getpid()));
    const fs::path& dir = g_dir;
    fs::create_directories(dir);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(g_dir, ignored);
    });
    std::string cache = (dir / "loaders.cache").string();
    std::string command = std::string("'") + GDK_PIXBUF_QUERY_LOADERS + "' '" + PCX_PIXBUF_LOADER +
                          "' > '" + cache + "'";
    if (std::system(command.c_str()) != 0) {
      made.failure = "failed: " + command;
      return made;
    }
    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    setenv("PCXFILTER_MODULE", PCX_MODULE_PATH, 0);
    std::vector<std::string> candidates;
    for (const char* folder : {PCX_EXAMPLES_DIR, PCX_TEST_DATA_DIR})
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".pcx") candidates.push_back(entry.path().string());
    const bench::Bytes pictures[] = {
        bench::NoisyFile({1, 8, 320, 200}, 0.22, -1),     bench::NoisyFile({3, 8, 320, 200}, 0.04, 0.02),
        bench::NoisyFile({4, 1, 320, 200}, 0.35, -1),     bench::DitheredFile({1, 1, 320, 200}),
        bench::FlatFile({1, 8, 320, 200}),                bench::NoisyFile({1, 8, 1600, 1200}, 0.22, -1),
        bench::NoisyFile({3, 8, 1600, 1200}, 0.04, 0.02),
    };
    for (size_t i = 0; i < std::size(pictures); ++i) {
      fs::path path = dir / ("made-" + std::to_string(i) + ".pcx");
      Write(path, pictures[i]);
      candidates.push_back(path.string());
    }
    for (const std::string& path : candidates)
      if (Loads(path)) made.paths.push_back(path);
    if (made.paths.empty()) made.failure = "the loader read none of the files";
    return made;
  }();
  return files;
}

// Each iteration loads every file once, each thread starting at a file of its own.
void BM_PixbufFromFiles(benchmark::State& state) {
  const Files& files = TheFiles();
  if (!files.failure.empty()) {
    state.SkipWithError(files.failure.c_str());
    return;
  }
  const size_t count = files.paths.size();
  size_t next = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      GError* error = nullptr;
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(files.paths[next++ % count].c_str(), &error);
      if (!pixbuf) {
        state.SkipWithError(error->message);
        g_error_free(error);
        return;
      }
      g_object_unref(pixbuf);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_PixbufFromFiles)->Threads(1)->Threads(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The filter module beside the benchmark's build and its entry points, for the
// benchmarks that drive the filter without the host library.
#pragma once

#include <unistd.h>
#include <windows.h>

#include <climits>
#include <string>

namespace bench {

// build/lib/libpcx.so, found from the benchmark's own path in build/bin.
inline std::string ModulePath() {
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../lib/libpcx.so";
}

template <typename F>
F Find(HINSTANCE instance, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(instance, name)));
}

}  // namespace bench

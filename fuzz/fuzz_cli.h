// What the command line's target shares: an argument vector from the input's bytes,
// with a list file in memory that it may name, also served as standard input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "batch_arguments.h"
#include "fuzz_input.h"

namespace fuzz {

// The body split at NUL bytes into arguments, after the list's bytes are taken off its
// end (their count is the last option word). "@LIST" in an argument stands for the
// list file's path; standard input holds the list too.
class CommandLine {
 public:
  explicit CommandLine(Input& in) {
    size_t listSize = std::min<size_t>(in.Word(), in.size);
    in.size -= listSize;
    int fd = memfd_create("fuzz-list", 0);
    if (listSize && write(fd, in.data + in.size, listSize) != static_cast<ssize_t>(listSize))
      Fail("memfd", 0);
    lseek(fd, 0, SEEK_SET);
    dup2(fd, STDIN_FILENO);
    close(fd);
    for (size_t start = 0; start <= in.size;) {
      const uint8_t* end =
          static_cast<const uint8_t*>(std::memchr(in.data + start, 0, in.size - start));
      size_t stop = end ? static_cast<size_t>(end - in.data) : in.size;
      std::string arg(reinterpret_cast<const char*>(in.data) + start, stop - start);
      for (size_t at; (at = arg.find("@LIST")) != std::string::npos;)
        arg.replace(at, 5, "/proc/self/fd/0");
      args_.push_back(std::move(arg));
      start = stop + 1;
    }
    for (std::string& arg : args_) argv_.push_back(arg.data());
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  std::span<char* const> argv() const { return argv_; }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// Arguments that hold together: an output folder and inputs (or lists, which may be
// empty), none "-" or holding a NUL byte (an empty one is the command line's own); one shard of the
// list; no two ways with existing outputs; the numbers in their ranges, a timeout that is a number.
inline void CheckBatchArguments(const BatchArguments& args) {
  if (args.naming.outDir.empty() || (args.inputs.empty() && args.lists.empty()) ||
      args.naming.formats.empty())
    Fail("no folder, input or format", static_cast<long>(args.inputs.size()));
  for (const std::string& input : args.inputs)
    if (input == "-" || input.find('\0') != std::string::npos)
      Fail("input", static_cast<long>(input.size()));
  if (args.shard.count == 0 || args.shard.index >= args.shard.count)
    Fail("shard", static_cast<long>(args.shard.index));
  if (args.skipExisting && args.overwrite) Fail("skip and overwrite", 0);
  const RunOptions& o = args.options;
  int reduce = o.filter.reduce;
  if ((reduce != 1 && reduce != 2 && reduce != 4 && reduce != 8) || o.filter.screenDepth < 1 ||
      o.filter.screenDepth > 32 || o.maxPixels == 0 || o.pngLevel < 0 || o.pngLevel > 9 ||
      args.jobs < 1 || !(o.timeoutSeconds >= 0))
    Fail("an option out of its range", reduce);
}

}  // namespace fuzz

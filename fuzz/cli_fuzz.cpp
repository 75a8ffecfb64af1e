// batch's command line as an argument vector (fuzz_cli.h): the options every importing
// command shares and batch's own, the list files of --files-from and --files0-from
// (standard input among them) and --shard. Reading it ends with help, a usage error or
// a list that cannot be read, or gives arguments that hold together.
#include "batch_arguments.h"
#include "fuzz_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  fuzz::CommandLine line(in);
  BatchArguments args;
  if (std::optional<int> status = ReadBatchArguments(line.argv(), &args)) {
    if (*status < 0 || *status > 2) fuzz::Fail("exit status", *status);
    return 0;
  }
  fuzz::CheckBatchArguments(args);
  return 0;
}

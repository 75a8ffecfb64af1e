// Watching batches as they run: inputs that block on a FIFO until the test feeds
// them, the processes that hold them, and the recipes of docs/batches.md to run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace batchtest {

// The write end of a FIFO, opened once a reader has opened it: the worker that
// imports it, which then waits for its bytes. -1 when no reader came within a
// minute (the open is then ended by opening the FIFO for reading here).
int AwaitReader(const std::filesystem::path& fifo);

// Whether every reader of the FIFO whose write end is `fd` has gone, waiting up to a
// minute for it: the pipe reports an error to its writer when the last reader closes.
bool ReadersGone(int fd);

// The other processes that hold `path` open.
std::vector<pid_t> Holders(const std::filesystem::path& path);
// The parent of a process; -1 when it is gone.
pid_t ParentOf(pid_t pid);

// Whether `program --version` exits 0 with a first line that starts with `says`
// ("GNU parallel", "jq-"): the program's own answer, not a stand-in's.
bool ProgramSays(const std::string& program, const std::string& says);

// The indented block of docs/batches.md that holds a line starting with `line`, from
// its first line, its indentation taken off. A failure of the test when there is none.
std::string RecipeBlock(const std::string& line);

}  // namespace batchtest

/*
 * Watches other processes through FIFOs and /proc, and fetches the recipe text a test runs.
 * AwaitReader gives the write end of a FIFO, which ReadersGone can then watch until the last
 * reader closes. Holders finds processes by an open path, and ParentOf leads from such a pid to
 * its parent.
 */
#include "support/batch_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>

#include "support/host_run.h"
#include "support/interop.h"

namespace batchtest {

namespace fs = std::filesystem;

int AwaitReader(const fs::path& fifo) {
  std::future<int> writer =
      std::async(std::launch::async, [fifo] { return open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
  if (writer.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return writer.get();
  // Opening the read end without blocking releases the writer's open. The reader has to stay open
  // until get() returns, or the thread and the future's destructor would wait on.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  close(writer.get());
  close(reader);
  return -1;
}

bool ReadersGone(int fd) {
  // No events are asked for, since poll reports POLLERR regardless.
  pollfd watch{fd, 0, 0};
  return poll(&watch, 1, 60000) == 1 && (watch.revents & POLLERR);
}

std::vector<pid_t> Holders(const fs::path& path) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::error_code denied;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", denied)) {
      std::error_code gone;
      // The link holds an absolute path, so `path` must be absolute to match.
      if (fs::read_symlink(fd.path(), gone) == path) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

pid_t ParentOf(pid_t pid) {
  // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
  std::string stat = hosttest::ReadText("/proc/" + std::to_string(pid) + "/stat");
  // From "12 (a) b) S 7" the last ") " leaves "S 7", so the parent is 7.
  size_t end = stat.rfind(") ");
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

bool ProgramSays(const std::string& program, const std::string& says) {
  return interop::Answers({program, "--version"}, 0, says);
}

std::string RecipeBlock(const std::string& line) {
  std::vector<std::string> lines =
      hosttest::Lines(hosttest::ReadText(PCX_SOURCE_DIR "/docs/batches.md"));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("    " + line)) continue;
    // The match may be in mid-block, so step back to its first indented line; an empty line bounds
    // the block both ways.
    size_t first = i;
    while (first > 0 && lines[first - 1].starts_with("    ")) --first;
    std::string block;
    for (size_t k = first; k < lines.size() && lines[k].starts_with("    "); ++k)
      block += lines[k].substr(4) + "\n";
    return block;
  }
  ADD_FAILURE() << "docs/batches.md has no block with a line starting " << line;
  return {};
}

}  // namespace batchtest

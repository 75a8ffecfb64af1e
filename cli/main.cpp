// pcxfilter: imports PCX pictures through the filter module into placeable
// metafiles, and renders metafiles to PNG, BMP, PPM, TIFF or PDF.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "commands.h"
#include "results.h"

namespace {

struct Command {
  std::string_view name;
  int (*run)(std::span<char* const>);
};

constexpr Command kCommands[] = {
    {"import", ImportCommand}, {"batch", BatchCommand},     {"render", RenderCommand},
    {"info", InfoCommand},     {"version", VersionCommand},
};

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

int Help(std::span<char* const> args) {
  if (args.empty() || args[0] == std::string_view("--help") || args[0] == std::string_view("-h")) {
    PrintHelp(kMainHelp);
    return kExitOk;
  }
  if (const Command* command = FindCommand(args[0])) {
    PrintHelp(CommandHelp(command->name).c_str());
    return kExitOk;
  }
  PrintLine(ErrorLine("help", "no command '" + std::string(args[0]) + "'"));
  return kExitUsage;
}

// Descriptors 0, 1 and 2 that are closed at start are opened on /dev/null, so that no
// file the program opens takes their place (a trace that took descriptor 1 would get
// the picture meant for standard output). Read-only: a write to a closed standard
// output still fails.
void OpenClosedStandardDescriptors() {
  // In this order each open takes the lowest free descriptor: the one closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDONLY);
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  std::span<char* const> args(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0));
  if (args.empty()) {
    std::fputs(kMainHelp, stderr);
    return kExitUsage;
  }
  std::string_view name = args[0];
  if (name == "help" || name == "--help" || name == "-h") return Help(args.subspan(1));
  if (name == "--version") return VersionCommand(args.subspan(1));
  if (const Command* command = FindCommand(name)) return command->run(args.subspan(1));
  PrintLine(ErrorLine(name, "no such command; try 'pcxfilter --help'"));
  return kExitUsage;
}

// Writes, on standard output, the C++ source of the worker's seccomp program
// (kWorkerFilter of sandbox_filter.h) for the worker's socket and terminal, as
// libseccomp makes it, with the placeholder where the process's id goes. Run when the
// worker is built. The instructions that hold the id are those that differ between
// programs made for two placeholders; no other instruction may hold the placeholder.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "protocol.h"
#include "sandbox_filter.h"

int main() {
  using namespace worker;
  const SandboxSettings settings{kSocketFd, kTerminalFd};
  int status = 0, otherStatus = 0;
  const std::vector<sock_filter> program = BuildFilterProgram(settings, kSelfPlaceholder, &status);
  const std::vector<sock_filter> other =
      BuildFilterProgram(settings, kSelfPlaceholder + 1, &otherStatus);
  if (program.empty() || other.size() != program.size()) {
    std::fprintf(stderr, "sandbox_program_gen: libseccomp made no program (%d, %d)\n", status,
                 otherStatus);
    return 1;
  }
  std::vector<size_t> selfAt;
  for (size_t i = 0; i < program.size(); ++i) {
    const sock_filter& a = program[i];
    const sock_filter& b = other[i];
    const bool same = a.code == b.code && a.jt == b.jt && a.jf == b.jf && a.k == b.k;
    if (!same && a.code == b.code && a.jt == b.jt && a.jf == b.jf && a.k == kSelfPlaceholder &&
        b.k == kSelfPlaceholder + 1) {
      selfAt.push_back(i);
    } else if (!same || a.k == kSelfPlaceholder) {
      std::fprintf(stderr, "sandbox_program_gen: instruction %zu depends on the id otherwise\n", i);
      return 1;
    }
  }
  if (selfAt.empty()) {
    std::fprintf(stderr, "sandbox_program_gen: no instruction holds the process's id\n");
    return 1;
  }
  std::printf(
      "// Made by sandbox_program_gen when the worker was built.\n"
      "#include \"sandbox_filter.h\"\n\nnamespace worker {\nnamespace {\n\n"
      "const sock_filter kProgram[] = {\n");
  for (const sock_filter& i : program)
    std::printf("    {0x%02x, %u, %u, 0x%08" PRIx32 "},\n", i.code, i.jt, i.jf, i.k);
  std::printf("};\n\nconst uint16_t kSelfAt[] = {");
  for (size_t i = 0; i < selfAt.size(); ++i) std::printf("%s%zu", i ? ", " : "", selfAt[i]);
  std::printf(
      "};\n\n}  // namespace\n\n"
      "const PrecompiledFilter kWorkerFilter{%d, %d, kProgram, kSelfAt};\n\n"
      "}  // namespace worker\n",
      settings.socket, settings.terminal);
  return 0;
}

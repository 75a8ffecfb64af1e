// The independent programs are known by their own answer to their version query, its
// exit status and the form of its first line: a stand-in of the same name is not
// taken for one, so that its tests skip instead of failing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/interop.h"

namespace {

using interop::Peer;

// Puts scripted programs in the place of installed ones and checks which of them
// interop::Identifies accepts as a given peer. Each row of the case table lists the scripts to
// install, the peer to ask for and the expected answer. WithPrograms writes the scripts into a
// scratch directory, makes that directory the whole PATH while its callback runs, and then puts
// the old value back. PATH belongs to the whole process, so the cases run one after another.
struct Program {
  const char* name;
  const char* script;  // the shell script's body
};

// Runs `check` with PATH holding nothing but the given programs.
template <typename F>
void WithPrograms(const std::vector<Program>& programs, F&& check) {
  interop::ScratchDir dir;
  for (const Program& p : programs) {
    const interop::fs::path path = dir / p.name;
    // The temporary stream closes the file at the end of this statement, so the script is complete
    // before it is run. Its interpreter has an absolute path because PATH will not lead to one.
    std::ofstream(path) << "#!/bin/sh\n" << p.script << "\n";
    // A newly written file has no execute permission, and a search of PATH passes over such files.
    chmod(path.c_str(), 0755);
  }
  const char* saved = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string old = saved ? saved : "";
  // PATH is replaced rather than extended, so an installed program cannot answer for a missing
  // one. The scripts therefore have to make do with what the shell has built in, such as echo and
  // exit.
  setenv("PATH", dir.path().c_str(), 1);
  check();
  setenv("PATH", old.c_str(), 1);
}

TEST(Peers, AProgramIsTakenForWhatItSaysItIs) {
  struct Case {
    const char* name;
    std::vector<Program> programs;
    Peer peer;
    bool identified;
  };
  // Acceptable exit statuses differ by peer: wmf2eps is accepted with 2, while convert is refused
  // with 1 even when its text is right.
  const Case cases[] = {
      {"a convert that is not ImageMagick's",
       {{"convert", "echo 'convert: resizes pictures, version 2'"}},
       Peer::ImageMagick,
       false},
      {"ImageMagick's convert",
       {{"convert", "echo 'Version: ImageMagick 6.9.11-60 Q16 x86_64'"}},
       Peer::ImageMagick,
       true},
      {"no convert", {}, Peer::ImageMagick, false},
      {"a stand-in convert that names ImageMagick and fails",
       {{"convert",
         "echo 'convert: ImageMagick is not installed here, and this stand-in only prints a "
         "PNG' >&2; exit 1"}},
       Peer::ImageMagick,
       false},
      {"a stand-in convert that names ImageMagick and exits 0",
       {{"convert", "echo 'convert: ImageMagick is not installed here'"}},
       Peer::ImageMagick,
       false},
      {"ImageMagick's answer with a failing status",
       {{"convert", "echo 'Version: ImageMagick 6.9.11-60 Q16 x86_64'; exit 1"}},
       Peer::ImageMagick,
       false},
      {"GraphicsMagick's convert is not ImageMagick",
       {{"convert", "echo 'GraphicsMagick 1.3.40 2023-01-14 Q16'"}},
       Peer::ImageMagick,
       false},
      {"netpbm needs both its programs",
       {{"pcxtoppm", "echo 'pcxtoppm: Using libnetpbm from Netpbm Version: 11.1.0' >&2"}},
       Peer::Netpbm,
       false},
      {"netpbm, answering on standard error",
       {{"pcxtoppm", "echo 'pcxtoppm: Using libnetpbm from Netpbm Version: 11.1.0' >&2"},
        {"pngtopnm", "echo 'pngtopnm: Using libnetpbm from Netpbm Version: 11.1.0' >&2"}},
       Peer::Netpbm,
       true},
      {"libwmf's wmf2eps exits with 2 after its version",
       {{"wmf2eps", "echo 'libwmf: version 0.2.12'; exit 2"}},
       Peer::Libwmf,
       true},
      {"a gs that is not Ghostscript", {{"gs", "echo 'gs: git status'"}}, Peer::Ghostscript, false},
      {"Ghostscript",
       {{"gs", "echo 'GPL Ghostscript 10.00.0 (2022-09-21)'"}},
       Peer::Ghostscript,
       true},
      {"poppler's pdftoppm, answering on standard error",
       {{"pdftoppm", "echo 'pdftoppm version 22.12.0' >&2"}},
       Peer::Poppler,
       true},
      {"a pdftoppm that names poppler after another program's version",
       {{"pdftoppm", "echo 'xpdf 4.04'; echo 'Poppler'"}},
       Peer::Poppler,
       false},
      {"Python 2 is not Python 3", {{"python3", "echo 'Python 2.7.18'"}}, Peer::Python, false},
      {"a python3 without PIL",
       {{"python3", "echo \"ModuleNotFoundError: No module named 'PIL'\" >&2; exit 1"}},
       Peer::Pillow,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The query has to run inside the callback, as PATH leads to the scripts only for that time.
    WithPrograms(c.programs, [&] { EXPECT_EQ(interop::Identifies(c.peer), c.identified); });
  }
}

}  // namespace

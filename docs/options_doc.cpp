// Lists the program's options, from the table --help shows them from, in the man page
// and in docs/usage.md, so that the three cannot drift apart.
//   pcxfilter_options man IN OUT    IN with each line '.\" options: GROUP' replaced by
//                                   the group's options, written to OUT
//   pcxfilter_options markdown FILE FILE with the table after each line
//                                   '<!-- options: GROUP -->' (up to the line
//                                   '<!-- end of options -->') made anew, to standard
//                                   output
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli.h"

namespace {

bool Fill(const char* path, DocFormat format, std::string_view marker, std::string_view end,
          std::ostream& out) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "pcxfilter_options: %s: cannot be read\n", path);
    return false;
  }
  std::string line;
  bool skipping = false;
  while (std::getline(in, line)) {
    if (skipping) {
      if (line != end) continue;
      skipping = false;
    }
    if (!line.starts_with(marker)) {
      out << line << '\n';
      continue;
    }
    std::string group = line.substr(marker.size());
    if (!end.empty()) {
      out << line << '\n';
      group = group.substr(0, group.rfind(" -->"));
      skipping = true;
    }
    const std::string list = OptionList(group, format);
    if (list.empty()) {
      std::fprintf(stderr, "pcxfilter_options: %s: no group of options '%s'\n", path,
                   group.c_str());
      return false;
    }
    out << list;
  }
  if (skipping) {
    std::fprintf(stderr, "pcxfilter_options: %s: no '%.*s' after the last list\n", path,
                 static_cast<int>(end.size()), end.data());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "man" && argc == 4) {
    std::ostringstream text;
    if (!Fill(argv[2], DocFormat::Man, ".\\\" options: ", "", text)) return 1;
    std::ofstream out(argv[3], std::ios::trunc);
    out << text.str();
    return out ? 0 : 1;
  }
  if (mode == "markdown" && argc == 3)
    return Fill(argv[2], DocFormat::Markdown, "<!-- options: ", "<!-- end of options -->",
                std::cout)
               ? 0
               : 1;
  std::fputs("usage: pcxfilter_options man IN OUT | markdown FILE\n", stderr);
  return 2;
}

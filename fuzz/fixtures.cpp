// fuzz_fixtures DIR: writes the fixtures the tests build, as seeds for fuzz/make-seeds:
// DIR/pcx/ the robustness cases' pictures, DIR/wmf/ the metafiles the filter makes of
// them and the hostile metafiles of the render tests (but the 20 MB one of fonts), DIR/dcx/ DCX
// files of their pages in and out of order.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/pcx_builder.h"
#include "support/robust_cases.h"
#include "support/scripted_host.h"
#include "support/wmf_hostile.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<BYTE>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// "200 StretchDIBs of a 1 x 1 DIB" as "200-stretchdibs-of-a-1-x-1-dib".
std::string FileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::vector<pcxtest::Bytes> pages;
  for (const pcxtest::RobustCase& c : pcxtest::RobustCases()) {
    Write(dir / "pcx" / (FileName(c.name) + ".pcx"), c.file);
    pcxtest::ImportOutcome out = pcxtest::RunScriptedImport(c.file, c.script);
    if (!out.metafile.empty()) Write(dir / "wmf" / (FileName(c.name) + ".wmf"), out.metafile);
    if (pages.size() < 4 && c.file.size() < 4096) pages.push_back(c.file);
  }
  for (const wmf::HostileMetafile& m :
       {wmf::RepeatedInversions(64, 64), wmf::RepeatedStretches(64, 64), wmf::WidePenLines(),
        wmf::WidePenRectangles(64, 64), wmf::LongMagnifiedLines()})
    Write(dir / "wmf" / ("hostile-" + FileName(m.name) + ".wmf"), m.bytes);
  Write(dir / "dcx" / "pages-in-order.dcx", pcxtest::DcxFile(pages));
  std::vector<size_t> reversed;
  for (size_t i = pages.size(); i-- > 0;) reversed.push_back(i);
  Write(dir / "dcx" / "pages-reversed.dcx", pcxtest::DcxFile(pages, reversed));
  Write(dir / "dcx" / "one-page.dcx", pcxtest::DcxFile({pages.front()}));
  return 0;
}

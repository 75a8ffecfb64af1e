// Helpers for the conformance tests, which compare the filter and the host with
// independent programs: running programs, reading the pictures they write, comparing
// pixels, and taking metafiles apart record by record.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace interop {

namespace fs = std::filesystem;

using Rgb = std::array<BYTE, 3>;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<BYTE> rgb;  // 3 bytes a pixel, rows top down

  Rgb Pixel(int x, int y) const;
  void SetPixel(int x, int y, Rgb colour);
};

Image BlankImage(int width, int height, Rgb colour);

// A binary or plain PBM, PGM or PPM file, samples scaled to 0..255.
std::optional<Image> ReadPnm(const fs::path& path);

// "" when the two are equal; otherwise the sizes or the number of differing pixels
// and the first few, as "(x,y) got r,g,b want r,g,b".
std::string Difference(const Image& got, const Image& want);

Image Crop(const Image& image, int left, int top, int width, int height);

// Every pixel's colour replaced by its complement.
Image Inverted(const Image& image);

// The position near (left, top), within `radius`, where `want` matches `page` best,
// and the difference there ("" when equal).
struct Placement {
  int left = 0;
  int top = 0;
  std::string difference;
};
Placement FindPicture(const Image& page, const Image& want, int left, int top, int radius);

// The program's full path when it is on PATH.
std::optional<fs::path> FindProgram(const std::string& name);

// ---- The independent programs ----------------------------------------------------
// Each is known by its own answer to its version query, not by its name: the exit
// status its genuine program gives and the form of the first line. A `convert` on
// PATH that is not ImageMagick's (a stand-in that names ImageMagick and exits 1,
// GraphicsMagick's compatibility link) is not taken for it, and its tests skip.
enum class Peer {
  Netpbm,          // pcxtoppm, pngtopnm
  ImageMagick,     // convert
  GraphicsMagick,  // gm
  LibreOffice,     // soffice
  Inkscape,        // inkscape
  Libwmf,          // wmf2eps
  Ghostscript,     // gs
  Poppler,         // pdftoppm
  Python,          // python3
  Pillow,          // python3 with PIL
};

// The peer's name and the programs the tests run of it: "ImageMagick 6 (convert)".
std::string PeerName(Peer peer);
// True when every program of the peer gives its own answer to its version query.
// Asked once a process; Identifies asks again.
bool Have(Peer peer);
bool Identifies(Peer peer);
// True when argv[0] is on PATH, and running argv ends with `status` and an answer
// (standard output, then standard error) whose first line starts with what the
// regular expression `form` matches.
bool Answers(const std::vector<std::string>& argv, int status, const std::string& form);
// Standard output and standard error of a program, or nothing when it could not be
// started, did not exit normally or ran past `timeout`.
std::optional<std::string> Output(const std::vector<std::string>& argv,
                                  std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs argv[0] (looked up on PATH) with standard output to `out` (nothing: discarded)
// and standard error kept in `err`. Returns the exit status, or -1 when the program
// could not be started, did not exit normally or ran past `timeout` (then it is ended
// with every process it started).
int Run(const std::vector<std::string>& argv, const fs::path& out = {}, std::string* err = nullptr,
        std::chrono::seconds timeout = std::chrono::seconds(120));

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The host program of this build, when it is built.
std::optional<fs::path> Pcxfilter();

fs::path DataFile(const std::string& name);

std::vector<BYTE> ReadBytes(const fs::path& path);
bool WriteBytes(const fs::path& path, std::span<const BYTE> bytes);

// Any picture file ImageMagick reads, put on a white background, as 8-bit RGB;
// nothing where ImageMagick is not installed.
std::optional<Image> ReadWithImageMagick(const fs::path& path, const fs::path& scratch);

// ---- Metafiles ------------------------------------------------------------------
constexpr DWORD kPlaceableKey = 0x9AC6CDD7;

struct Placeable {
  SHORT left = 0, top = 0, right = 0, bottom = 0;
  WORD unitsPerInch = 0;
};

struct Record {
  WORD function = 0;
  std::vector<BYTE> params;  // the bytes after the 6-byte record head
};

struct Metafile {
  std::optional<Placeable> placeable;
  std::vector<Record> records;  // up to and without the end record
};

// The file's header and records, or nothing when the sizes in it do not add up.
std::optional<Metafile> ParseMetafile(std::span<const BYTE> bytes);

// A record decoded for a failure message: its name, size and leading parameters.
std::string Describe(const Record& record);

// "" when the record lists are equal; otherwise where they first differ, both sides
// described.
std::string RecordDifference(const std::vector<Record>& got, const std::vector<Record>& want);

// The placeable header's units per inch rewritten (and its checksum), records untouched.
bool SetUnitsPerInch(const fs::path& wmf, WORD unitsPerInch);

}  // namespace interop

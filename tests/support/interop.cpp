/*
 * Runs other picture programs and reads back pictures and metafiles so that tests can compare
 * them. Have says whether a peer program is the genuine one, from its version answer, and Run
 * starts a program and ends its process group at a timeout. PNM files become an Image of three
 * bytes a pixel, row by row from the top, which Difference and FindPicture compare. ParseMetafile
 * splits a metafile into records for RecordDifference. An empty string from either comparison
 * means equal; an empty optional means there was no usable result.
 */
#include "support/interop.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

namespace interop {

// The coordinates must lie inside the image; they are not checked. In an image 10 wide, pixel
// (2,1) starts at (1 * 10 + 2) * 3 = 36.
Rgb Image::Pixel(int x, int y) const {
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

void Image::SetPixel(int x, int y, Rgb colour) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  rgb[at] = colour[0];
  rgb[at + 1] = colour[1];
  rgb[at + 2] = colour[2];
}

Image BlankImage(int width, int height, Rgb colour) {
  Image image{width, height, std::vector<BYTE>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, colour);
  }
  return image;
}

namespace {

// Reads the next number of a PNM header, skipping white space and comments.
std::optional<long> HeaderNumber(const std::vector<BYTE>& bytes, size_t& at) {
  // A comment runs from '#' to the end of its line; the newline is then skipped as white space.
  while (at < bytes.size()) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (isspace(bytes[at])) {
      ++at;
    } else {
      break;
    }
  }
  long value = 0;
  const size_t start = at;
  // The bound stops after at most seven digits, so value stays below 10,000,000 and cannot
  // overflow. `at` is left on the byte after the last digit taken.
  while (at < bytes.size() && isdigit(bytes[at]) && value < 1'000'000) {
    value = value * 10 + (bytes[at++] - '0');
  }
  if (at == start) return std::nullopt;
  return value;
}

std::optional<Image> DecodeBitmap(const std::vector<BYTE>& bytes, size_t at, Image image) {
  // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
  const size_t stride = (static_cast<size_t>(image.width) + 7) / 8;
  if (bytes.size() - at < stride * image.height) return std::nullopt;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // The leftmost pixel is the highest bit, and a set bit is black. For x = 9 that is byte 1 of
      // the row, shifted right by 7 - 1 = 6.
      const bool black = bytes[at + y * stride + x / 8] >> (7 - x % 8) & 1;
      const BYTE v = black ? 0 : 255;
      image.SetPixel(x, y, {v, v, v});
    }
  }
  return image;
}

std::optional<Image> DecodeSamples(const std::vector<BYTE>& bytes, size_t at, Image image,
                                   int channels, long maxval) {
  const size_t count = static_cast<size_t>(image.width) * image.height * channels;
  if (maxval < 1 || maxval > 255 || bytes.size() - at < count) return std::nullopt;
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
    for (int c = 0; c < 3; ++c) {
      // A grey picture has one sample a pixel, which is repeated for red, green and blue.
      const BYTE sample = bytes[at + i * channels + (channels == 3 ? c : 0)];
      // Scales to 0..255, rounding to the nearest value: sample 4 with maxval 7 gives (1020 + 3) /
      // 7 = 146, where the exact value is 145.7.
      image.rgb[i * 3 + c] = static_cast<BYTE>((sample * 255 + maxval / 2) / maxval);
    }
  }
  return image;
}

}  // namespace

std::optional<Image> ReadPnm(const fs::path& path) {
  const std::vector<BYTE> bytes = ReadBytes(path);
  if (bytes.size() < 3 || bytes[0] != 'P') return std::nullopt;
  const char kind = static_cast<char>(bytes[1]);
  size_t at = 2;
  const auto width = HeaderNumber(bytes, at);
  const auto height = HeaderNumber(bytes, at);
  if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
  Image image{static_cast<int>(*width), static_cast<int>(*height),
              std::vector<BYTE>(static_cast<size_t>(*width) * *height * 3)};
  // A bitmap has no maxval, so its pixels follow the height directly. In all three formats one
  // white-space byte ends the header, hence at + 1; skipping more could eat pixel bytes that look
  // like white space.
  if (kind == '4') return DecodeBitmap(bytes, at + 1, std::move(image));
  const auto maxval = HeaderNumber(bytes, at);
  if (!maxval) return std::nullopt;
  if (kind == '5') return DecodeSamples(bytes, at + 1, std::move(image), 1, *maxval);
  if (kind == '6') return DecodeSamples(bytes, at + 1, std::move(image), 3, *maxval);
  return std::nullopt;
}

namespace {

std::string FormatPixel(Rgb c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

}  // namespace

// Counts all differing pixels but quotes just the first four in reading order, to keep a failure
// message short. Different sizes are reported before any pixel is looked at.
std::string Difference(const Image& got, const Image& want) {
  if (got.width != want.width || got.height != want.height) {
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  }
  int count = 0;
  std::string first;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      if (got.Pixel(x, y) == want.Pixel(x, y)) continue;
      if (++count <= 4) {
        first += " (" + std::to_string(x) + "," + std::to_string(y) + ") got " +
                 FormatPixel(got.Pixel(x, y)) + " want " + FormatPixel(want.Pixel(x, y));
      }
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " of " + std::to_string(got.width * got.height) +
         " pixels differ:" + first;
}

// The result has the size asked for, even where the rectangle leaves the image: left and top may
// be negative, and pixels outside the source stay white.
Image Crop(const Image& image, int left, int top, int width, int height) {
  Image out = BlankImage(width, height, {255, 255, 255});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sx = left + x, sy = top + y;
      if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height) {
        out.SetPixel(x, y, image.Pixel(sx, sy));
      }
    }
  }
  return out;
}

Image Inverted(const Image& image) {
  Image out = image;
  for (BYTE& sample : out.rgb) sample = static_cast<BYTE>(255 - sample);
  return out;
}

// Tries the expected place first and searches around it when that does not match exactly. The
// search covers (2 * radius + 1) squared offsets, 25 for a radius of 2, and keeps the one with the
// fewest differing pixels; on a tie the earlier one stays, by rows from the top left.
Placement FindPicture(const Image& page, const Image& want, int left, int top, int radius) {
  Placement best{left, top, Difference(Crop(page, left, top, want.width, want.height), want)};
  // The highest value lets the first offset tried replace the expected place as the best so far.
  size_t bestCount = std::numeric_limits<size_t>::max();
  for (int dy = -radius; dy <= radius && !best.difference.empty(); ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const Image part = Crop(page, left + dx, top + dy, want.width, want.height);
      size_t count = 0;
      for (size_t i = 0; i < part.rgb.size(); i += 3) {
        count += part.rgb[i] != want.rgb[i] || part.rgb[i + 1] != want.rgb[i + 1] ||
                 part.rgb[i + 2] != want.rgb[i + 2];
      }
      if (count < bestCount) {
        bestCount = count;
        best = {left + dx, top + dy, Difference(part, want)};
      }
      // An exact match leaves best.difference empty, which ends the outer loop too.
      if (count == 0) break;
    }
  }
  return best;
}

std::optional<fs::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory in a shell; here it is passed over.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    // A directory can pass the X_OK test as well, so the file type is checked too.
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

namespace {

struct VersionQuery {
  std::vector<std::string> argv;
  int status;        // the exit status of the genuine program's answer
  const char* form;  // what its answer's first line starts with (a regular expression)
};

struct PeerQuery {
  Peer peer;
  const char* name;
  std::vector<VersionQuery> queries;  // one for each program the tests run of it
};

// Built on the first call and kept for the whole run, so references into it stay valid. The forms
// are regular expressions, hence the doubled backslash that makes a dot literal.
const std::vector<PeerQuery>& PeerQueries() {
  static const std::vector<PeerQuery> queries = {
      {Peer::Netpbm,
       "netpbm (pcxtoppm, pngtopnm)",
       {{{"pcxtoppm", "--version"}, 0, "pcxtoppm: Using libnetpbm from Netpbm Version: "},
        {{"pngtopnm", "--version"}, 0, "pngtopnm: Using libnetpbm from Netpbm Version: "}}},
      {Peer::ImageMagick,
       "ImageMagick 6 (convert)",
       {{{"convert", "-version"}, 0, "Version: ImageMagick 6\\."}}},
      {Peer::GraphicsMagick,
       "GraphicsMagick (gm)",
       {{{"gm", "version"}, 0, "GraphicsMagick 1\\."}}},
      {Peer::LibreOffice,
       "LibreOffice (soffice)",
       {{{"soffice", "--version"}, 0, "LibreOffice [0-9]+\\."}}},
      {Peer::Inkscape, "Inkscape (inkscape)", {{{"inkscape", "--version"}, 0, "Inkscape 1\\."}}},
      // wmf2eps ends its answer to --version, as to --help, with status 2.
      {Peer::Libwmf, "libwmf (wmf2eps)", {{{"wmf2eps", "--version"}, 2, "libwmf: version 0\\."}}},
      {Peer::Ghostscript,
       "Ghostscript (gs)",
       {{{"gs", "-h"}, 0, "(GPL |AFPL |Artifex )?Ghostscript [0-9]+\\."}}},
      {Peer::Poppler,
       "poppler (pdftoppm)",
       {{{"pdftoppm", "-v"}, 0, "pdftoppm version [0-9]+\\."}}},
      {Peer::Python, "Python 3 (python3)", {{{"python3", "--version"}, 0, "Python 3\\.[0-9]+"}}},
      {Peer::Pillow,
       "Pillow (python3 with PIL)",
       {{{"python3", "-c", "import PIL; print('Pillow', PIL.__version__)"}, 0, "Pillow [0-9]"}}},
  };
  return queries;
}

// A peer without a row of its own gets the first row, so a new Peer value needs an entry in the
// table.
const PeerQuery& QueryOf(Peer peer) {
  for (const PeerQuery& q : PeerQueries())
    if (q.peer == peer) return q;
  return PeerQueries().front();
}

}  // namespace

std::string PeerName(Peer peer) {
  return QueryOf(peer).name;
}

// True when the program is on PATH, ends with `status` within a minute and its first line matches
// `form`. A timeout gives -1 from Run and so counts as no answer when an exit status is expected.
bool Answers(const std::vector<std::string>& argv, int status, const std::string& form) {
  if (argv.empty() || !FindProgram(argv[0])) return false;
  ScratchDir dir;
  std::string err;
  if (Run(argv, dir / "out", &err, std::chrono::seconds(60)) != status) return false;
  std::ifstream in(dir / "out", std::ios::binary);
  std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Some programs give their version on standard error. Standard output comes first, so its first
  // line decides when both have text.
  answer += err;
  const std::string firstLine = answer.substr(0, answer.find('\n'));
  // match_continuous ties the match to the start of the line, while the rest of the line may be
  // anything.
  return std::regex_search(firstLine, std::regex(form), std::regex_constants::match_continuous);
}

// A peer made of several programs counts when each of them answers as expected: for Netpbm both
// pcxtoppm and pngtopnm.
bool Identifies(Peer peer) {
  for (const VersionQuery& query : QueryOf(peer).queries) {
    if (!Answers(query.argv, query.status, query.form)) return false;
  }
  return true;
}

// The answer is kept for each peer, so its programs are started for this once in a test process,
// and a later change of PATH goes unnoticed.
bool Have(Peer peer) {
  static std::map<Peer, bool> known;
  auto it = known.find(peer);
  if (it == known.end()) it = known.emplace(peer, Identifies(peer)).first;
  return it->second;
}

// Returns standard output followed by standard error, whatever the exit status was; empty when the
// program did not exit by itself or no temporary file could be made.
std::optional<std::string> Output(const std::vector<std::string>& argv,
                                  std::chrono::seconds timeout) {
  char outName[] = "/tmp/pcx-output-XXXXXX";
  const int outFd = mkstemp(outName);
  if (outFd < 0) return std::nullopt;
  close(outFd);
  std::string err;
  const int status = Run(argv, outName, &err, timeout);
  std::ifstream in(outName, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(outName);
  if (status < 0) return std::nullopt;
  return out + err;
}

int Run(const std::vector<std::string>& argv, const fs::path& out, std::string* err,
        std::chrono::seconds timeout) {
  if (argv.empty()) return -1;
  char errName[] = "/tmp/pcx-run-XXXXXX";
  const int errFd = mkstemp(errName);
  if (errFd < 0) return -1;
  // The name goes at once, but the file lives on through the open descriptor, which the child
  // inherits, and disappears when the last one closes.
  unlink(errName);
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets a timeout reach every process the program starts in it. The parent
    // sets it as well, so that the group exists whichever side runs first.
    setpgid(0, 0);
    const int outFd = out.empty() ? open("/dev/null", O_WRONLY)
                                  : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int inFd = open("/dev/null", O_RDONLY);
    if (outFd < 0 || inFd < 0) _exit(127);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  bool exited = false;
  if (pid > 0) {
    setpgid(pid, pid);
    // A reader that hangs (LibreOffice waits for ever when it is given no file) is
    // ended with every process it started.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks every 10 milliseconds without blocking, so that the deadline can be checked between
    // looks.
    while (!(exited = waitpid(pid, &status, WNOHANG) == pid)) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid, SIGKILL);
        // Reaps the killed program; `exited` stays false, which makes the result -1.
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10'000);
    }
  }
  if (err != nullptr) {
    err->clear();
    char buffer[4096];
    ssize_t n;
    // Parent and child share one file offset, which the child's writes have moved to the end of
    // the text.
    lseek(errFd, 0, SEEK_SET);
    while ((n = read(errFd, buffer, sizeof buffer)) > 0) err->append(buffer, n);
  }
  close(errFd);
  // -1 stands for a timeout, a failed fork or an end by signal. A program that could not be
  // executed gives 127 instead.
  if (!exited || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "pcx-conformance-XXXXXX").string();
  // path_ stays empty when no directory could be made, and the destructor then removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::optional<fs::path> Pcxfilter() {
  const fs::path program = fs::path(PCX_BINARY_DIR) / "bin" / "pcxfilter";
  if (access(program.c_str(), X_OK) != 0) return std::nullopt;
  return program;
}

fs::path DataFile(const std::string& name) {
  return fs::path(PCX_TEST_DATA_DIR) / name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<BYTE> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteBytes(const fs::path& path, std::span<const BYTE> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<Image> ReadWithImageMagick(const fs::path& path, const fs::path& scratch) {
  if (!Have(Peer::ImageMagick)) return std::nullopt;
  const fs::path ppm = scratch / (path.filename().string() + ".flat.ppm");
  // Transparent parts are flattened onto white, the colour Crop also uses outside a page. A depth
  // of 8 keeps the samples to one byte, as ReadPnm needs, and the ppm: prefix sets the output
  // format.
  if (Run({"convert", path.string(), "-background", "white", "-flatten", "-depth", "8",
           "ppm:" + ppm.string()}) != 0) {
    return std::nullopt;
  }
  return ReadPnm(ppm);
}

// ---- Metafiles ------------------------------------------------------------------
namespace {

// Metafile numbers are little-endian: bytes 0x34 0x12 give 0x1234. The caller makes sure that at +
// 1 is inside the span.
WORD Word(std::span<const BYTE> bytes, size_t at) {
  return static_cast<WORD>(bytes[at] | bytes[at + 1] << 8);
}

DWORD Dword(std::span<const BYTE> bytes, size_t at) {
  // The upper half is widened before the shift; as a promoted int it could overflow.
  return Word(bytes, at) | static_cast<DWORD>(Word(bytes, at + 2)) << 16;
}

constexpr size_t kPlaceableSize = 22;
constexpr size_t kHeaderSize = 18;

}  // namespace

// Reads the optional placeable header, the standard header and then the records up to the end
// record. The result is empty when a header or record does not fit or the data stops without an
// end record.
std::optional<Metafile> ParseMetafile(std::span<const BYTE> bytes) {
  Metafile metafile;
  size_t at = 0;
  if (bytes.size() >= kPlaceableSize && Dword(bytes, 0) == kPlaceableKey) {
    metafile.placeable = Placeable{
        static_cast<SHORT>(Word(bytes, 6)), static_cast<SHORT>(Word(bytes, 8)),
        static_cast<SHORT>(Word(bytes, 10)), static_cast<SHORT>(Word(bytes, 12)), Word(bytes, 14)};
    at = kPlaceableSize;
  }
  // The header gives its own size in words: 9 words are the 18 bytes of kHeaderSize.
  if (bytes.size() - at < kHeaderSize || Word(bytes, at + 2) != 9) return std::nullopt;
  at += kHeaderSize;
  while (bytes.size() - at >= 6) {
    const DWORD words = Dword(bytes, at);
    const WORD function = Word(bytes, at + 4);
    // A record's size counts 16-bit words, including the 3 words of its size and function number.
    // Less than 3 would not cover those, and 0 would keep the loop on the same record; the upper
    // limit keeps the record inside the data.
    if (words < 3 || words > (bytes.size() - at) / 2) return std::nullopt;
    // Function 0 ends the metafile; it is not added to the records, and bytes after it are
    // ignored.
    if (function == 0) return metafile;
    // Just the parameters are kept: a record of 5 words is 10 bytes, of which the last 4 are
    // stored.
    metafile.records.push_back(
        {function, std::vector<BYTE>(bytes.begin() + at + 6, bytes.begin() + at + words * 2)});
    at += words * 2;
  }
  return std::nullopt;
}

namespace {

struct RecordName {
  WORD function;
  const char* name;
};

constexpr RecordName kRecordNames[] = {
    {0x0035, "RealizePalette"}, {0x00F7, "CreatePalette"}, {0x012D, "SelectObject"},
    {0x01F0, "DeleteObject"},   {0x0234, "SelectPalette"}, {0x061D, "PatBlt"},
    {0x0103, "SetMapMode"},     {0x020B, "SetWindowOrg"},  {0x020C, "SetWindowExt"},
    {0x0F43, "StretchDIBits"},  {0x0B41, "DibStretchBlt"}, {0x0940, "DibBitBlt"},
};

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

std::string DescribeStretchDIBits(std::span<const BYTE> p) {
  // 22 bytes of call parameters come before a 40-byte bitmap header; both are needed for the
  // offsets below.
  if (p.size() < 22 + 40) return " (short)";
  // Shown as signed, since positions and extents can be negative.
  const auto s = [&](size_t at) { return std::to_string(static_cast<SHORT>(Word(p, at))); };
  // The record stores the call's coordinates in reverse, y before x and height before width, so
  // each pair is read from the higher offset first. Offsets from 22 on lie in the bitmap header:
  // the width at 22 + 4 = 26, the bit count at 22 + 14 = 36.
  return " rop " + Hex(Dword(p, 0)) + " usage " + s(4) + " src " + s(12) + "," + s(10) + " " +
         s(8) + "x" + s(6) + " dst " + s(20) + "," + s(18) + " " + s(16) + "x" + s(14) +
         " bitmap " + std::to_string(static_cast<LONG>(Dword(p, 26))) + "x" +
         std::to_string(static_cast<LONG>(Dword(p, 30))) + " bits " + s(36) + " clrUsed " +
         std::to_string(Dword(p, 54)) + " sizeImage " + std::to_string(Dword(p, 42));
}

}  // namespace

// A function missing from the table is shown by its number alone. StretchDIBits has its fields
// named; other records show their first eight parameter words at most.
std::string Describe(const Record& record) {
  std::string name = Hex(record.function);
  for (const RecordName& known : kRecordNames) {
    if (known.function == record.function) name = std::string(known.name) + " " + name;
  }
  std::string text = name + ", " + std::to_string(record.params.size()) + " parameter bytes";
  if (record.function == 0x0F43) return text + DescribeStretchDIBits(record.params);
  text += ":";
  for (size_t at = 0; at + 1 < record.params.size() && at < 16; at += 2) {
    text.append(" ").append(std::to_string(Word(record.params, at)));
  }
  return text;
}

// Reports the first pair of records that differ, and looks at the counts when all the pairs match,
// so a message about extra or missing records means that the shorter list is a prefix of the
// longer.
std::string RecordDifference(const std::vector<Record>& got, const std::vector<Record>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i].function == want[i].function && got[i].params == want[i].params) continue;
    std::string text =
        "record " + std::to_string(i) + ": got " + Describe(got[i]) + "; want " + Describe(want[i]);
    if (got[i].function == want[i].function && got[i].params.size() == want[i].params.size()) {
      size_t at = 0;
      while (got[i].params[at] == want[i].params[at]) ++at;
      text += "; first differing parameter byte " + std::to_string(at);
    }
    return text;
  }
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " records, want " + std::to_string(want.size()) +
           (got.size() > want.size() ? "; first extra: " + Describe(got[want.size()])
                                     : "; first missing: " + Describe(want[got.size()]));
  }
  return "";
}

// Rewrites the file in place with a new units-per-inch value and a matching checksum. A file
// without a placeable header is left untouched and gives false.
bool SetUnitsPerInch(const fs::path& wmf, WORD unitsPerInch) {
  std::vector<BYTE> bytes = ReadBytes(wmf);
  if (bytes.size() < kPlaceableSize || Dword(bytes, 0) != kPlaceableKey) return false;
  // Low byte first: 1440 is 0x05A0, stored as 0xA0 0x05.
  bytes[14] = static_cast<BYTE>(unitsPerInch);
  bytes[15] = static_cast<BYTE>(unitsPerInch >> 8);
  WORD checksum = 0;
  // The checksum is the exclusive or of the ten words before it, bytes 0 to 19, so it has to be
  // computed after the new value is in place.
  for (size_t at = 0; at < 20; at += 2) checksum ^= Word(bytes, at);
  bytes[20] = static_cast<BYTE>(checksum);
  bytes[21] = static_cast<BYTE>(checksum >> 8);
  return WriteBytes(wmf, bytes);
}

}  // namespace interop

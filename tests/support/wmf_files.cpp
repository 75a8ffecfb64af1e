/*
 * Exchanges metafiles and pictures with outside programs through files, shell commands and
 * temporary directories. ReadPnm and SurfaceImage both yield an Image with its samples row by row,
 * so a converted picture and a drawn surface can be compared through Image::At whatever their
 * channel counts. File and directory failures come back as false or an empty string.
 */
#include "support/wmf_files.h"

#include <winhost.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/wmf_records.h"

namespace wmf {

bool WritePlaceableFile(const std::string& path, std::span<const BYTE> metafile, RECT bounds,
                        WORD unitsPerInch) {
  std::vector<BYTE> header = PlaceableHeader(bounds, unitsPerInch);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(metafile.data()),
            static_cast<std::streamsize>(metafile.size()));
  // A failed open also leaves the stream in a failed state, so this one test covers it.
  return static_cast<bool>(out);
}

COLORREF Image::At(int x, int y) const {
  const BYTE* p = &samples[(static_cast<size_t>(y) * width + x) * channels];
  return channels == 1 ? RGB(p[0], p[0], p[0]) : RGB(p[0], p[1], p[2]);
}

bool ReadPnm(const std::string& path, Image* image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> image->width >> image->height >> maxval;
  if (!in || (magic != "P5" && magic != "P6") || maxval != 255) return false;
  // Exactly one whitespace byte separates the maximum from the samples; skipping more could
  // swallow samples that have the value of a space.
  in.get();
  image->channels = magic == "P5" ? 1 : 3;
  image->samples.resize(static_cast<size_t>(image->width) * image->height * image->channels);
  in.read(reinterpret_cast<char*>(image->samples.data()),
          static_cast<std::streamsize>(image->samples.size()));
  return static_cast<bool>(in);
}

Image SurfaceImage(HDC surface) {
  Image image;
  int stride = 0;
  const BYTE* bits = Win16GetSurfaceBits(surface, &image.width, &image.height, &stride);
  image.channels = 3;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const BYTE* p = bits + y * stride + x * 3;
      // Surface pixels are stored blue first, those of an Image red first.
      image.samples.insert(image.samples.end(), {p[2], p[1], p[0]});
    }
  return image;
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string MakeTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

}  // namespace wmf

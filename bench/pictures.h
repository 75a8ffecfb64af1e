// Pictures built in memory whose run structure matches the workload files of
// compare.sh: bytes per run, share of literals, bytes of 192 or more.
#pragma once

#include <cmath>
#include <random>

#include "memory_file.h"

namespace bench {

struct Picture {
  BYTE planes, planeBits;
  WORD width, height;
  WORD BytesPerLine() const { return static_cast<WORD>((width * planeBits + 15) / 16 * 2); }
};

inline Bytes FileHeader(const Picture& p) {
  PCXHeader h{};
  h.manufacturer = 10;
  h.version = 5;
  h.encoding = 1;
  h.planeBits = p.planeBits;
  h.xMax = static_cast<SHORT>(p.width - 1);
  h.yMax = static_cast<SHORT>(p.height - 1);
  h.planes = p.planes;
  h.bytesPerLine = p.BytesPerLine();
  Bytes file(sizeof h);
  std::memcpy(file.data(), &h, sizeof h);
  return file;
}

// Each byte repeats the one before with probability `repeat`, else is drawn afresh:
// of 256 values, or with probability `high` of 192 to 255 and else of 0 to 191.
// A dithered 8-bit photograph is repeat 0.2 of 256 values; the planes of a 24-bit
// photograph repeat 0.04 and have 2% high bytes; 4 dithered planes, repeat 0.3.
inline Bytes NoisyFile(const Picture& p, double repeat, double high) {
  Bytes file = FileHeader(p);
  std::mt19937 random(1);
  std::uniform_real_distribution<double> unit(0, 1);
  Bytes plane(p.BytesPerLine());
  BYTE value = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int k = 0; k < p.planes; ++k) {
      for (BYTE& b : plane) {
        if (unit(random) >= repeat) {
          if (high < 0)
            value = static_cast<BYTE>(random());
          else
            value = static_cast<BYTE>(unit(random) < high ? 192 + random() % 64 : random() % 192);
        }
        b = value;
      }
      AppendRuns(plane.data(), plane.size(), file);
    }
  }
  return file;
}

// A one-bit picture of a smooth grey field dithered by error diffusion along each
// row, with wide areas of pure black or white.
inline Bytes DitheredFile(const Picture& p) {
  Bytes file = FileHeader(p);
  std::mt19937 random(2);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  Bytes line(p.BytesPerLine());
  for (int y = 0; y < p.height; ++y) {
    double error = 0;
    std::fill(line.begin(), line.end(), 0);
    for (int x = 0; x < p.width; ++x) {
      double g = 0.5 + 0.5 * std::sin(x / 700.0 + y / 900.0) * std::cos(y / 500.0 - x / 1300.0);
      g = std::clamp(3.2 * g - 1.1, 0.0, 1.0) + error;
      bool white = g > 0.5 + jitter(random);
      error = g - (white ? 1.0 : 0.0);
      if (white) line[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
    AppendRuns(line.data(), line.size(), file);
  }
  return file;
}

// Flat areas: blocks of 100 to 1500 pixels of one colour, in stripes of 50 to 500 rows.
inline Bytes FlatFile(const Picture& p) {
  Bytes file = FileHeader(p);
  std::mt19937 random(3);
  Bytes line(p.BytesPerLine());
  int stripeLeft = 0;
  for (int y = 0; y < p.height; ++y) {
    if (stripeLeft-- == 0) {
      stripeLeft = 50 + random() % 450;
      for (size_t x = 0; x < line.size();) {
        size_t n = std::min<size_t>(100 + random() % 1400, line.size() - x);
        std::fill_n(line.begin() + x, n, static_cast<BYTE>(random()));
        x += n;
      }
    }
    AppendRuns(line.data(), line.size(), file);
  }
  return file;
}

enum Kind { kNoisy8, kPhoto24, kDithered1, kFlat8, kPlanes4, kSmall8 };

inline const Picture kPictures[] = {{1, 8, 4000, 3000}, {3, 8, 4000, 3000}, {1, 1, 8000, 6000},
                                    {1, 8, 4000, 3000}, {4, 1, 4000, 3000}, {1, 8, 320, 200}};

inline const Bytes& File(Kind kind) {
  static const Bytes files[] = {
      NoisyFile(kPictures[kNoisy8], 0.22, -1),  NoisyFile(kPictures[kPhoto24], 0.04, 0.02),
      DitheredFile(kPictures[kDithered1]),      FlatFile(kPictures[kFlat8]),
      NoisyFile(kPictures[kPlanes4], 0.35, -1), NoisyFile(kPictures[kSmall8], 0.22, -1)};
  return files[kind];
}

}  // namespace bench

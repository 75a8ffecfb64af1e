// Placeable metafile files: the filter's records as recorded, or rewritten in the
// portable form that common readers draw the same way as the platform's player.
#pragma once

#include <windows.h>

#include <optional>
#include <span>

#include "output_file.h"
#include "placeable.h"

// Writes the placeable header (when given), then the metafile's bytes: byte for byte when `exact`
// (or when the bytes cannot be read as records), else in the portable form:
// - bitmaps in DIB_PAL_COLORS get the colours of the selected palette as a
//   DIB_RGB_COLORS table;
// - bitmaps of more than 8 bits per pixel carry no colour table;
// - an inversion (a DSTINVERT pattern blit) over exactly the bitmaps drawn before it
//   is applied to their colour tables, or to the pixels of bitmaps without one,
//   and not recorded (bitmaps drawn with SRCAND, which over white is a copy, are
//   then drawn with SRCCOPY);
// - every other record, the palette records among them, is kept as it is.
void WriteMetaFile(ByteSink& sink, std::span<const BYTE> metafile,
                   const std::optional<PlaceableHeader>& header, bool exact);

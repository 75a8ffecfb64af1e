// The formats the host writes.
#pragma once

enum class OutputFormat { Wmf, Png, Bmp, Ppm, Tiff, Pdf };

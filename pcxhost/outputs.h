// Writing the outputs of one imported picture.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "filter/filterblock.h"
#include "host_options.h"

struct OutputRequest {
  std::string path;  // "-": standard output
  OutputFormat format;
};

// Writes every output of a picture and deletes the metafile. Rasters are played
// once and encoded for each raster output; metafile outputs are written from the
// metafile's bytes in place. A line per failure goes to `messages`; false when any.
// The path of each output written is added to `done`, when given.
bool WriteOutputs(HMETAFILE metafile, const PictInfo& pict,
                  const std::vector<OutputRequest>& outputs, const RunOptions& options,
                  std::vector<std::string>* messages, std::vector<std::string>* done = nullptr);

// Writing the outputs of one imported picture.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/protocol.h"
#include "host_options.h"

struct OutputRequest {
  std::string path;  // "-": standard output
  OutputFormat format;
};

class PageSet;

// The TIFF and PDF files that the pages of one input go into, by path: each is
// written when the last page has been added.
class PageSets {
 public:
  PageSets();
  ~PageSets();
  PageSets(const PageSets&) = delete;
  PageSets& operator=(const PageSets&) = delete;

  PageSet& For(const OutputRequest& output, const RunOptions& options);
  // Writes every file that has a page; a line per failure goes to `messages`, false
  // when any. The path of each file written is added to `done`.
  bool Finish(std::vector<std::string>* messages, std::vector<std::string>* done);

 private:
  std::map<std::string, std::unique_ptr<PageSet>> sets_;
};

// Writes every output of a picture and deletes the metafile. Rasters are played
// once and encoded for each raster output; metafile outputs are written from the
// metafile's bytes in place. A line per failure goes to `messages`; false when any.
// The path of each output written is added to `done`, when given. TIFF and PDF
// outputs become pages of `sets` when given, else files of one page.
bool WriteOutputs(HMETAFILE metafile, const PictInfo& pict,
                  const std::vector<OutputRequest>& outputs, const RunOptions& options,
                  std::vector<std::string>* messages, std::vector<std::string>* done = nullptr,
                  PageSets* sets = nullptr);

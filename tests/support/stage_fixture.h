// The state the driver sets up before its stages run, for a PCX file built in
// memory: a FilterBlock and a DIB header block from GlobalAlloc, a FileSpec, and the
// source opened through the source operations, either on a temporary file (the file
// functions) or over a RecordingHost (the host's I/O procedure).
#pragma once

#include <testing.h>
#include <windows.h>

#include <memory>
#include <string>

#include "filter/filterblock.h"
#include "support/pcx_builder.h"

namespace pcxtest {

enum class Source { Files, HostIO };

const char* SourceName(Source source);

class StageFixture {
 public:
  StageFixture(const Bytes& file, Source source);
  ~StageFixture();  // closes the source and frees every block the stages left behind
  StageFixture(const StageFixture&) = delete;
  StageFixture& operator=(const StageFixture&) = delete;

  // False when a block could not be made or the source did not open.
  bool ready() const { return ready_; }
  FilterBlock& block() { return *block_; }
  FileSpec& fileSpec() { return spec_; }
  BITMAPINFOHEADER& dib() { return *block_->lpDib; }
  RGBQUAD* colorTable() { return ColorTable(block_->lpDib); }
  // Null with the file functions.
  RecordingHost* host() { return host_.get(); }
  const std::string& path() const { return path_; }

  // As the driver does after the header: unlock the DIB header block, re-size it to
  // biSize + 4 x biClrUsed with GlobalReAlloc (which fills the added bytes with a
  // non-zero pattern) and lock it again.
  bool ResizeDib();
  // Stages 1 and 2 as the driver runs them: the header, the re-size, the colour
  // table. The first nonzero result, or FILTER_MEM_FULL when the re-size fails.
  WORD ReadHeaderAndColorTable();

 private:
  bool Open();

  std::string path_;
  std::unique_ptr<RecordingHost> host_;
  FileSpec spec_{};
  HGLOBAL hBlock_ = 0;
  FilterBlock* block_ = nullptr;
  bool opened_ = false;
  bool ready_ = false;
};

// The bytes written to a new file in the temporary directory: its path, or "" when
// it could not be written.
std::string WriteTemporaryFile(const Bytes& file);

// "" when the live counts equal `before`, else what differs.
std::string LeakReport(const Win16LiveCounts& before);

}  // namespace pcxtest

/*
 * Builds the filter's working block by hand, so that tests can call its reading stages one at a
 * time. The constructor prepares a source and the block, then opens the source;
 * ReadHeaderAndColorTable runs the first stages on that state, and the destructor releases
 * whatever was reached. The temporary files and the leak comparison defined here also serve the
 * scripted imports.
 */
#include "support/stage_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pcx/pcx.h"

namespace pcxtest {

std::string WriteTemporaryFile(const Bytes& file) {
  // The serial number separates files within a process, and the process id separates test programs
  // running at once.
  static int serial = 0;
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("pcx_stage_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".pcx");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return "";
  bool written = file.empty() || std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // The file is closed first, even after a failed write, and a failed close counts too because
  // buffered bytes may be written only then.
  if (std::fclose(out) != 0 || !written) return "";
  return path.string();
}

namespace {

// Room for the header and one colour entry, 40 + 4 = 44 bytes, until the header stage tells how
// many colours there are.
constexpr DWORD kFirstDibSize = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD);

// Finds the handle from the locked address, for memory of which only the pointer was kept. An
// address with no handle is ignored.
void FreeLockedBlock(const void* address) {
  HGLOBAL handle = GlobalHandle(address);
  if (!handle) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}

}  // namespace

const char* SourceName(Source source) {
  return source == Source::Files ? "files" : "host I/O";
}

StageFixture::StageFixture(const Bytes& file, Source source) {
  if (source == Source::Files) {
    path_ = WriteTemporaryFile(file);
    EXPECT_FALSE(path_.empty()) << "cannot write a temporary file";
    EXPECT_LT(path_.size(), sizeof spec_.path);
    std::strncpy(spec_.path, path_.c_str(), sizeof spec_.path - 1);
  } else {
    host_ = std::make_unique<RecordingHost>(file);
    std::strcpy(spec_.path, "host picture");
  }
  hBlock_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(FilterBlock));
  block_ = static_cast<FilterBlock*>(GlobalLock(hBlock_));
  if (!block_) return;
  block_->self = block_;
  block_->lpFileSpec = &spec_;
  // Position at the end and nothing left describe a used-up input buffer, so no stale bytes count
  // as input.
  block_->inPos = IN_BUF_SIZE;
  block_->inLeft = 0;
  if (host_) {
    block_->useHostIO = 1;
    block_->hostIO = &RecordingHost::Proc;
  }
  block_->hDib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kFirstDibSize);
  block_->lpDib = static_cast<BITMAPINFOHEADER*>(GlobalLock(block_->hDib));
  // The source is opened only once the bitmap header is locked.
  ready_ = block_->lpDib != nullptr && Open();
}

bool StageFixture::Open() {
  LONG handle = OpenSource(*block_);
  // Only -1 means failure, so a handle of 0 is accepted.
  if (handle == -1) return false;
  spec_.handle = static_cast<WORD>(handle & 0xFFFF);
  spec_.position = 0;
  opened_ = true;
  return true;
}

StageFixture::~StageFixture() {
  if (block_) {
    // The source is closed while the block is still locked, since closing works on it. The block
    // itself goes last because it holds the other handles.
    if (opened_) CloseSource(*block_);
    if (block_->lpColorMap) FreeLockedBlock(block_->lpColorMap);
    if (block_->hDib) {
      // A null pointer here means that ResizeDib has already undone the lock.
      if (block_->lpDib) GlobalUnlock(block_->hDib);
      GlobalFree(block_->hDib);
    }
  }
  if (hBlock_) {
    if (block_) GlobalUnlock(hBlock_);
    GlobalFree(hBlock_);
  }
  if (!path_.empty()) std::remove(path_.c_str());
}

bool StageFixture::ResizeDib() {
  // Read while the block is still locked: 256 colours give 40 + 4 * 256 = 1064 bytes.
  DWORD size = block_->lpDib->biSize + 4 * block_->lpDib->biClrUsed;
  GlobalUnlock(block_->hDib);
  // Cleared so that the destructor does not unlock a second time if the resize fails; the old
  // handle then stays in hDib and is freed there.
  block_->lpDib = nullptr;
  HGLOBAL resized = GlobalReAlloc(block_->hDib, size, 0);
  if (!resized) return false;
  block_->hDib = resized;
  block_->lpDib = static_cast<BITMAPINFOHEADER*>(GlobalLock(resized));
  return block_->lpDib != nullptr;
}

// The order matters: the header stage sets the colour count, the resize makes room for that many
// entries, and only then is the table filled. The first failure ends the sequence.
WORD StageFixture::ReadHeaderAndColorTable() {
  if (WORD result = ReadPCXHeader(*block_)) return result;
  if (!ResizeDib()) return FILTER_MEM_FULL;
  return BuildColorTable(*block_);
}

std::string LeakReport(const Win16LiveCounts& before) {
  Win16LiveCounts now = Win16GetLiveCounts();
  // Any difference is reported, including a count that fell, such as a block released once too
  // often.
  if (now.globalBlocks == before.globalBlocks && now.globalLocks == before.globalLocks &&
      now.localBlocks == before.localBlocks && now.files == before.files &&
      now.windows == before.windows && now.gdiObjects == before.gdiObjects &&
      now.metafiles == before.metafiles && now.modules == before.modules)
    return "";
  return "before: " + Win16DescribeLiveCounts(before) + "\nnow: " + Win16DescribeLiveCounts(now);
}

}  // namespace pcxtest

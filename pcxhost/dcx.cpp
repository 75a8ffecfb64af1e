/*
 * Splits a DCX file into pages using only its first bytes and its size. ReadOffsets collects the
 * table, and a failure there fails the whole file. After that each page is judged alone by
 * PageError, so one bad offset leaves the other pages readable.
 */
#include "dcx.h"

#include <algorithm>

namespace {

// Little-endian; the caller makes sure that four bytes exist at `at`.
DWORD LoadLong(std::span<const BYTE> bytes, size_t at) {
  return DWORD(bytes[at]) | DWORD(bytes[at + 1]) << 8 | DWORD(bytes[at + 2]) << 16 |
         DWORD(bytes[at + 3]) << 24;
}

// The offsets before the ending 0; false with `error` when the table has none.
bool ReadOffsets(std::span<const BYTE> head, std::vector<uint64_t>* offsets, std::string* error) {
  for (size_t at = 4;; at += 4) {
    if (at + 4 > head.size()) {
      *error = "damaged DCX file: the file ends inside the page table, before its ending 0";
      return false;
    }
    DWORD offset = LoadLong(head, at);
    if (offset == 0) break;
    // Tested after the ending 0, so a table of exactly kMaxDcxPages pages still passes.
    if (offsets->size() == kMaxDcxPages) {
      *error = "damaged DCX file: the page table has no ending 0 after " +
               std::to_string(kMaxDcxPages) + " pages";
      return false;
    }
    offsets->push_back(offset);
  }
  if (offsets->empty()) *error = "damaged DCX file: the page table lists no pages";
  return !offsets->empty();
}

std::string PageError(const std::vector<uint64_t>& offsets, size_t index, uint64_t tableEnd,
                      uint64_t fileSize) {
  uint64_t offset = offsets[index];
  std::string at = "its offset " + std::to_string(offset);
  if (offset < tableEnd) return at + " lies inside the page table";
  if (offset >= fileSize)
    return at + " is past the end of the file (" + std::to_string(fileSize) + " bytes)";
  auto first = std::find(offsets.begin(), offsets.end(), offset);
  // The first page with an offset keeps it and only later ones fail: for 100, 200, 100, page 3
  // names page 1.
  if (first != offsets.begin() + static_cast<ptrdiff_t>(index))
    return at + " is also the offset of page " + std::to_string(first - offsets.begin() + 1) +
           ": the pages overlap";
  return {};
}

}  // namespace

bool IsDcx(std::span<const BYTE> head) {
  return head.size() >= 4 && LoadLong(head, 0) == kDcxKey;
}

DcxTable ReadDcxTable(std::span<const BYTE> head, uint64_t fileSize, const std::string& fileName) {
  DcxTable table;
  std::vector<uint64_t> offsets;
  if (!ReadOffsets(head, &offsets, &table.error)) return table;
  // Two pages give 4 + 4 * 3 = 16.
  const uint64_t tableEnd = 4 + 4 * (offsets.size() + 1);
  std::vector<uint64_t> starts;
  // Only offsets that can start a page may end another, so a bad entry never cuts a good page
  // short.
  for (uint64_t offset : offsets)
    if (offset >= tableEnd && offset < fileSize) starts.push_back(offset);
  std::sort(starts.begin(), starts.end());
  for (size_t i = 0; i < offsets.size(); ++i) {
    DcxPage page;
    page.offset = offsets[i];
    page.name = fileName + ": page " + std::to_string(i + 1);
    page.error = PageError(offsets, i, tableEnd, fileSize);
    if (page.error.empty()) {
      // With offsets 500 and 100 in a file of 900 bytes, page 1 runs to the end and page 2 to 500,
      // 400 bytes each.
      auto next = std::upper_bound(starts.begin(), starts.end(), page.offset);
      page.size = (next == starts.end() ? fileSize : *next) - page.offset;
    }
    table.pages.push_back(std::move(page));
  }
  return table;
}

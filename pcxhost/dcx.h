// DCX files: a container of PCX pages. A 32-bit key, a table of up to 1023 32-bit
// page offsets ended by 0, then the pages. A page runs from its offset to the
// smallest page offset above it, or to the end of the file, so a table whose pages
// are not in ascending order still gives each page its own bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pcxhost.h"

constexpr DWORD kDcxKey = 0x3ADE68B1;
constexpr size_t kMaxDcxPages = PCX_MAX_DCX_PAGES;
// The key and the longest table with its ending 0.
constexpr size_t kDcxTableBytes = 4 + 4 * (kMaxDcxPages + 1);

// Whether a file's first bytes are the key.
bool IsDcx(std::span<const BYTE> head);

struct DcxPage {
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string name;   // "NAME: page N", the name the filter and the trace give it
  std::string error;  // why the page cannot be read; empty when it can
};

struct DcxTable {
  std::vector<DcxPage> pages;  // in the table's order: page 1 first
  std::string error;           // why the table cannot be read; then no pages
};

// The table of a DCX file from its first bytes (up to kDcxTableBytes), its size and
// its name.
DcxTable ReadDcxTable(std::span<const BYTE> head, uint64_t fileSize, const std::string& fileName);

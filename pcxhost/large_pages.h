// Large pages for the host's large blocks: a 4000 x 3000 picture's 36 MB otherwise
// take nine thousand faults of small pages as they are first written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Asks for large pages for the whole large pages inside the block.
void AdviseLargePages(void* block, size_t size);
// Resizes `bytes` to `size`, new storage on large pages.
void ResizeOnLargePages(std::vector<uint8_t>* bytes, size_t size);

// Memory files passed between the host library and its workers: made, filled and
// sealed by the side that sends them, mapped read-only by the side that takes them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>

namespace worker {

// A memfd of `size` bytes (at least 1) that `fill` writes, then sealed against every
// change; -1 when it cannot be made.
int SealedMemfd(const char* name, size_t size, const std::function<void(BYTE* bytes)>& fill);

// The bytes of a memfd from the other side, mapped read-only, when it holds exactly
// `size` bytes (at least 1) and is sealed against writing and shrinking, so that no
// change of it can reach the mapping; empty otherwise. The caller unmaps them.
std::span<const BYTE> MapSealed(int fd, uint64_t size);

}  // namespace worker

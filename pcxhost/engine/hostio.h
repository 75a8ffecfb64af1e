// The host's I/O procedure: serves the bytes of one input from memory, so the filter
// can read and seek in standard input and pipes as in a file.
#pragma once

#include <windows.h>

#include <span>

void SetHostIOBytes(std::span<const BYTE> bytes);
// Whether a read found no byte left since the last reset: the filter wanted more of
// the file than it holds.
bool HostIOReachedEnd();
void ResetHostIOEnd();
LONG HostIOProcedure(WORD handle, WORD op, LONG value, void* buffer);

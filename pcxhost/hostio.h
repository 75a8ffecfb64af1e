// The host's I/O procedure: serves the bytes of one input from memory, so the filter
// can read and seek in standard input and pipes as in a file.
#pragma once

#include <windows.h>

#include <span>

void SetHostIOBytes(std::span<const BYTE> bytes);
LONG HostIOProcedure(WORD handle, WORD op, LONG value, void* buffer);

// The file of --trace: the library's trace lines of each import (the I/O calls,
// messages and message boxes), so scripts can check what the filter did.
#pragma once

#include <string>
#include <string_view>

// Opens the trace file (truncated), or standard error for "-", where each line is
// written as it comes unless `perImport` holds them. With `perImport`, the lines of each import are
// kept until EndTraceImport and then appended in one piece under a lock, after a
// line "file INPUT", so worker processes can share the file.
bool OpenTrace(const std::string& path, bool perImport, std::string* error);
void CloseTrace();
// The errno of the first write to the trace file that failed, 0 when none did.
// Nothing is written after it.
int TraceError();
void BeginTraceImport(std::string_view input);
// `keep`: the filter ran; the lines of an import refused before it are dropped.
void EndTraceImport(bool keep);

// The library's trace callback: appends the line to the file.
void TraceLine(void* context, const char* line);

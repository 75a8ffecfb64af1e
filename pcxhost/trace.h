// The trace of --trace: one line per event, so scripts can check what the filter did.
//   io OP HANDLE VALUE -> RESULT     a call of the host's I/O procedure
//   msg CLASS MESSAGE WPARAM LPARAM  a message sent or dispatched to a window
//   box TEXT                         a message box
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Opens the trace file (truncated). With `perImport`, the lines of each import are
// kept until EndTraceImport and then appended in one piece under a lock, after a
// line "file INPUT", so worker processes can share the file.
bool OpenTrace(const std::string& path, bool perImport, std::string* error);
void CloseTrace();
void BeginTraceImport(std::string_view input);
void EndTraceImport();

void TraceIO(WORD op, WORD handle, LONG value, LONG result);
// Observes the platform's messages and message boxes for the trace.
void InstallObservers();

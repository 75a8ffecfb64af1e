// Exit statuses and the one-line messages of the program.
#pragma once

#include <string>
#include <string_view>

constexpr int kExitOk = 0;
constexpr int kExitFailed =
    1;  // an import failed or was cancelled, or an output could not be written
constexpr int kExitUsage = 2;
// batch: the job could not finish (interrupted, an output, the report or the trace
// could not be written, workers died); the one status worth a retry.
constexpr int kExitUnfinished = 3;

// "pcxfilter: SUBJECT: MESSAGE"
std::string ErrorLine(std::string_view subject, std::string_view message);
// "pcxfilter: " and the message of the library's last failed call, for the calls
// whose message names its subject (the module's).
std::string LibraryLine();
// An output's name in messages: its path, or "standard output" for "-".
std::string OutputName(const std::string& path);
// The library's cause of a failed import or render with the option of this program
// that sets the limit it passed, and the line of it about `subject`.
std::string LibraryCause(int status);
std::string LibraryLine(std::string_view subject, int status = 0);
// To standard error, with its newline, control characters escaped.
void PrintLine(const std::string& line);
// The text with what a terminal would act on shown instead: control characters as
// \t, \n, \r or \xHH (also the C1 controls of UTF-8), and bytes that are not UTF-8 as
// \xHH. A file name can carry escape sequences; messages show them this way.
std::string EscapeControls(std::string_view text);

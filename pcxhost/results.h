// Exit statuses and the one-line messages of the program.
#pragma once

#include <string>
#include <string_view>

constexpr int kExitOk = 0;
constexpr int kExitFailed =
    1;  // an import failed or was cancelled, or an output could not be written
constexpr int kExitUsage = 2;

// What a result code of the filter means, for the failure line.
std::string ResultMeaning(int code);
// The filter's results are 16-bit; -1 (a dialog that could not be created) arrives as 65535.
int SignedResult(unsigned code);

// "pcxfilter: SUBJECT: MESSAGE"
std::string ErrorLine(std::string_view subject, std::string_view message);
// "pcxfilter: INPUT: MEANING (CODE)"
std::string FailureLine(std::string_view input, int code);
void PrintLine(const std::string& line);  // to standard error, with its newline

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
// To standard error, with its newline, control characters escaped.
void PrintLine(const std::string& line);
// The text with what a terminal would act on shown instead: control characters as
// \t, \n, \r or \xHH (also the C1 controls of UTF-8), and bytes that are not UTF-8 as
// \xHH. A file name can carry escape sequences; messages show them this way.
std::string EscapeControls(std::string_view text);

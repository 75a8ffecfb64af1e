#include "results.h"

#include <cstdio>

#include "pcxhost.h"

std::string ResultMeaning(int code) {
  switch (code) {
    case 0:
      return "success";
    case 5301:
      return "not a PCX picture this filter reads";
    case 5309:
      return "damaged file: a read or seek failed";
    case 5310:
      return "cancelled";
    case 5311:
      return "not enough memory";
    case 5315:
      return "memory could not be locked";
    case -1:
      return "the filter's dialog could not be created";
    default:
      return "the filter failed";
  }
}

std::string ErrorLine(std::string_view subject, std::string_view message) {
  std::string line = "pcxfilter: ";
  line.append(subject);
  line.append(": ");
  line.append(message);
  return line;
}

std::string LibraryLine() {
  return std::string("pcxfilter: ") + pcx_last_message();
}

std::string WithoutSubject(std::string_view message, std::string_view subject) {
  if (message.size() > subject.size() + 2 && message.starts_with(subject) &&
      message.substr(subject.size(), 2) == ": ")
    message.remove_prefix(subject.size() + 2);
  return std::string(message);
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

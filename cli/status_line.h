// A line on the terminal while a slow step runs after the filter's dialog has gone
// ("pcxfilter: writing big.png"), erased when the step ends. Plain text: a carriage
// return and blanks, which every terminal takes.
#pragma once

#include <string>

class StatusLine {
 public:
  // Shown on standard error when `show`; cut to the terminal's width.
  StatusLine(bool show, const std::string& line);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

 private:
  size_t columns_ = 0;  // shown, 0 for none
};

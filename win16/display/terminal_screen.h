// What the terminal display shows of a dialog: a frame of character cells, one for
// each 6 by 13 pixels of the dialog (the cell in which USER paints its text), or one
// line of plain text. Read from the windows through the public API only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace win16::display {

constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;

// What a terminal can show, from TERM, COLORTERM and NO_COLOR.
struct TerminalKind {
  enum class Colours { None, Palette256, True };
  // TERM unset or "dumb": no escape sequences at all, one line of text a dialog.
  bool plain = false;
  Colours colours = Colours::True;
};
TerminalKind TerminalKindOf(const char* term, const char* colorTerm, const char* noColor);
TerminalKind TerminalKindOfEnvironment();

// The dialog in a frame, each line cut to `width` columns. A control that is no
// button or static is drawn from the pixels it painted, two pixels a cell, or,
// without colours, as a gauge with its percentage.
std::vector<std::string> DrawDialog(HWND dialog, int width, const TerminalKind& kind);

// The dialog as one line of at most `width` columns: its first text, then the
// gauges' percentages, the check boxes and the buttons, the focused one marked '>'.
std::string DialogLine(HWND dialog, int width);

// A BUTTON of one of the check box styles.
bool IsCheckBox(HWND control);

// How far a gauge (a framed bar filled from the left) is filled, 0 to 100, read
// from the middle row of its pixels inside the frame; -1 when it has painted none.
int GaugePercent(HWND control);

}  // namespace win16::display

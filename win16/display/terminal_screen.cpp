/*
 * Turns the child windows of a live dialog into terminal text, either a framed grid of coloured
 * cells or a single plain line. DrawDialog runs in two passes: Layout walks the visible children
 * in window order and has each control write into a Grid according to its kind, then Render turns
 * the grid into UTF-8 lines with escape sequences. DialogLine walks the same children without a
 * grid and sorts their texts into groups. Both rely on the same classification, '&' handling and
 * gauge reading. Nothing is kept between calls, so each call shows the windows as they are at that
 * moment.
 */
#include "display/terminal_screen.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "testing.h"

namespace win16::display {
namespace {

// One terminal column. The glyph is a string because one character can take several bytes in
// UTF-8.
struct Cell {
  std::string glyph = " ";
  int fg = -1;  // 0xRRGGBB, -1: the terminal's own
  int bg = -1;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool reverse = false;

  // Leaves the glyph out on purpose: Render starts a new escape sequence only where the look
  // changes, not at each character.
  bool SameLook(const Cell& o) const {
    return fg == o.fg && bg == o.bg && bold == o.bold && dim == o.dim && underline == o.underline &&
           reverse == o.reverse;
  }
};

// Cells lie row after row, and `cells` must hold cols * rows of them before At is used; Layout
// sizes it.
struct Grid {
  int cols = 0;
  int rows = 0;
  std::vector<Cell> cells;

  // Null outside the grid. The drawing functions rely on this to clip controls that reach past the
  // dialog's edges.
  Cell* At(int col, int row) {
    if (col < 0 || row < 0 || col >= cols || row >= rows) return nullptr;
    return &cells[static_cast<size_t>(row) * cols + col];
  }
};

// Windows texts are in code page 1252; the terminal wants UTF-8. Text that already
// is UTF-8 is kept.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    // The number of continuation bytes, read from the high bits of the lead byte; -1 for a byte
    // that cannot start a sequence. The code page 1252 letter 0xE9 looks like the start of three
    // bytes (0xE9 >> 4 is 14), so a text that ends in it fails the length test below and counts as
    // code page 1252.
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0 || (more > 0 && i + more >= text.size())) return false;
    for (int k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

// One string for each code point, and each is later given one cell, so the size of the result is
// the text's width in columns.
std::vector<std::string> Glyphs(std::string_view text) {
  std::vector<std::string> glyphs;
  if (IsUtf8(text)) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) >> 6) == 2) ++n;
      glyphs.emplace_back(text.substr(i, n));
      i += n;
    }
    return glyphs;
  }
  // From 0xA0 on, code page 1252 agrees with Unicode, so the byte is the code point and fits two
  // UTF-8 bytes: 0xE9 becomes 0xC3 0xA9. Bytes 0x80 to 0x9F have no such direct match and show as
  // '?'.
  for (unsigned char c : text) {
    if (c < 0x80) {
      glyphs.emplace_back(1, static_cast<char>(c));
    } else if (c < 0xA0) {
      glyphs.emplace_back("?");
    } else {
      glyphs.push_back({static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))});
    }
  }
  return glyphs;
}

// A control's text without its '&' marks; `mnemonic` is the index of the glyph
// that the mark underlines, -1 for none.
std::vector<std::string> ShownText(std::string_view text, int* mnemonic) {
  std::string plain;
  *mnemonic = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // A mark needs a character after it, so a '&' at the very end stays as text. "&&" gives one
    // '&' and no mnemonic.
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      // Counted in glyphs, not bytes, since PutText compares it with a glyph index. "Save &As"
      // gives 5. Only the first mark counts.
      if (text[i] != '&' && *mnemonic < 0) *mnemonic = static_cast<int>(Glyphs(plain).size());
    }
    plain += text[i];
  }
  return Glyphs(plain);
}

std::vector<std::string> ShownText(std::string_view text) {
  int mnemonic;
  return ShownText(text, &mnemonic);
}

// Overwrites the whole cell, then sets glyph and underline, so an underline in `look` has no
// effect. `col` may be negative: glyphs outside the grid are skipped and the rest keep their
// places.
void PutText(Grid& grid, int col, int row, const std::vector<std::string>& glyphs, int mnemonic,
             const Cell& look) {
  for (size_t i = 0; i < glyphs.size(); ++i) {
    Cell* cell = grid.At(col + static_cast<int>(i), row);
    if (!cell) continue;
    *cell = look;
    cell->glyph = glyphs[i];
    cell->underline = static_cast<int>(i) == mnemonic;
  }
}

std::string WindowText(HWND window) {
  // Longer texts are cut to the 255 characters that fit beside the terminating null.
  char text[256];
  int n = GetWindowText(window, text, sizeof text);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ClassName(HWND window) {
  char name[64];
  int n = GetClassName(window, name, sizeof name);
  return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

enum class ControlKind { Button, CheckBox, Text, Other };

// Sorts by window class, compared without regard to case as Windows does, and for buttons by the
// type in the low four style bits. Button styles other than the four check box ones all count as
// Button.
ControlKind KindOf(HWND control) {
  LONG style = GetWindowLong(control, GWL_STYLE);
  std::string name = ClassName(control);
  if (strcasecmp(name.c_str(), "BUTTON") == 0) {
    switch (style & 0x0F) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
        return ControlKind::CheckBox;
      default:
        return ControlKind::Button;
    }
  }
  if (strcasecmp(name.c_str(), "STATIC") == 0) return ControlKind::Text;
  return ControlKind::Other;
}

// A control's place in cells: its first and last columns and its middle row.
struct Place {
  int left, right, row;
};

Place PlaceOf(HWND control, const RECT& dialog) {
  RECT r;
  GetWindowRect(control, &r);
  int left = (r.left - dialog.left) / kCellWidth;
  // A window rectangle excludes its right edge, hence the - 1: a control from pixel 12 to 60 of
  // the dialog covers columns 2 to 9, where 60 / 6 would add a tenth. The max keeps an empty
  // control at one column.
  int right = std::max(left, (r.right - dialog.left - 1) / kCellWidth);
  int row = ((r.top + r.bottom) / 2 - dialog.top) / kCellHeight;
  return {left, right, row};
}

// Centred on the control; a text wider than the control (the terminal's cells are
// wider than the dialog font's letters) spills over both sides, inside the dialog.
void DrawCentred(Grid& grid, const Place& p, std::string_view text, const Cell& look) {
  int mnemonic;
  std::vector<std::string> glyphs = ShownText(text, &mnemonic);
  int length = static_cast<int>(glyphs.size());
  // Twice the centre is left + right + 1. In columns 2 to 9 a text of 4 glyphs starts at (12 - 4)
  // / 2 = 4 and leaves two free cells on each side.
  int col = (p.left + p.right + 1 - length) / 2;
  // The max is applied last, so a text wider than the whole grid starts at column 0 and loses its
  // end, not its beginning.
  col = std::max(0, std::min(col, grid.cols - length));
  PutText(grid, col, p.row, glyphs, mnemonic, look);
}

bool IsChecked(HWND button) {
  // The third state of a 3-state box is not 0 either, so it shows as checked.
  return SendMessage(button, BM_GETCHECK, 0, 0) != 0;
}

void DrawButton(Grid& grid, HWND button, const Place& p, ControlKind kind) {
  Cell look;
  look.dim = !IsWindowEnabled(button);
  // A disabled button is never shown as focused, even if it still has the focus.
  look.reverse = GetFocus() == button && !look.dim;
  std::string text = WindowText(button);
  if (kind == ControlKind::CheckBox) {
    int mnemonic;
    std::vector<std::string> glyphs = ShownText(text, &mnemonic);
    // The box takes four glyphs in front of the text, so the mnemonic moves by 4 while -1 stays
    // -1. Unlike buttons, check boxes start at their left edge.
    glyphs.insert(glyphs.begin(), {"[", IsChecked(button) ? "x" : " ", "]", " "});
    PutText(grid, p.left, p.row, glyphs, mnemonic < 0 ? -1 : mnemonic + 4, look);
    return;
  }
  look.bold = (GetWindowLong(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
  // The brackets go on before the '&' is taken out, so the mnemonic index already allows for them:
  // "[ &OK ]" underlines glyph 2.
  DrawCentred(grid, p, "[ " + text + " ]", look);
}

void DrawStatic(Grid& grid, HWND control, const Place& p) {
  switch (GetWindowLong(control, GWL_STYLE) & 0x0F) {
    case SS_ICON:
      return;
    // A filled rectangle becomes a horizontal rule in its middle row, whatever its height. Only
    // the glyph changes; the cell keeps the look it has.
    case SS_BLACKRECT:
      for (int col = p.left; col <= p.right; ++col)
        if (Cell* cell = grid.At(col, p.row)) cell->glyph = "\u2500";
      return;
    default: {
      Cell look;
      look.dim = !IsWindowEnabled(control);
      DrawCentred(grid, p, WindowText(control), look);
    }
  }
}

// Pixels are three bytes each, in the order blue, green, red, with `stride` bytes from row to row.
// The result is 0xRRGGBB as Cell stores it. The caller keeps x and y in range.
int PixelColour(const BYTE* pixels, int stride, int x, int y) {
  const BYTE* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
  return p[2] << 16 | p[1] << 8 | p[0];
}

// The control's pixels, the upper and the lower half of each cell sampled at their
// middles. The cells spread over the control's width, so that the first and the
// last sample its inside, not the frame that cells hanging past its edges would
// otherwise catch.
void DrawPixels(Grid& grid, HWND control, const Place& p) {
  int width, height, stride;
  const BYTE* pixels = Win16GetWindowPixels(control, &width, &height, &stride);
  if (!pixels || width <= 0 || height <= 0) return;
  const int cells = p.right - p.left + 1;
  for (int col = p.left; col <= p.right; ++col) {
    Cell* cell = grid.At(col, p.row);
    if (!cell) continue;
    // The middle of the cell's share of the width: with 100 pixels and 10 cells the first samples
    // 1 * 100 / 20 = 5 and the last 19 * 100 / 20 = 95.
    int x = static_cast<int>((2 * static_cast<long>(col - p.left) + 1) * width / (2 * cells));
    // The upper half block shows the foreground above and the background below, which gives two
    // pixels to a cell. At a height of 20 they come from rows 5 and 15.
    cell->glyph = "\u2580";
    cell->fg = PixelColour(pixels, stride, x, height / 4);
    cell->bg = PixelColour(pixels, stride, x, height * 3 / 4);
  }
}

// Without colours: the cells filled as far as the gauge is, its percentage in the
// middle.
void DrawGauge(Grid& grid, HWND control, const Place& p) {
  int percent = GaugePercent(control);
  if (percent < 0) return;
  const int cells = p.right - p.left + 1;
  // Rounded to the nearest cell: 33 percent of 20 cells is (660 + 50) / 100 = 7.
  const int filled = (percent * cells + 50) / 100;
  for (int col = p.left; col <= p.right; ++col)
    if (Cell* cell = grid.At(col, p.row)) cell->glyph = col - p.left < filled ? "\u2588" : "\u2591";
  // Must come after the bar, since it overwrites the cells in the middle. The spaces keep the
  // digits apart from the blocks.
  DrawCentred(grid, p, std::string(" ").append(std::to_string(percent)).append("% "), Cell{});
}

Grid Layout(HWND dialog, const TerminalKind& kind) {
  RECT frame;
  GetWindowRect(dialog, &frame);
  Grid grid;
  // Rounded up, so a partly covered last column still counts: 200 pixels give 34 columns. At least
  // one cell exists even for an empty window.
  grid.cols = std::max(1, (frame.right - frame.left + kCellWidth - 1) / kCellWidth);
  grid.rows = std::max(1, (frame.bottom - frame.top + kCellHeight - 1) / kCellHeight);
  grid.cells.resize(static_cast<size_t>(grid.cols) * grid.rows);
  // Children are drawn in the order GetWindow returns them, so where two share cells the later one
  // wins.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    Place place = PlaceOf(child, frame);
    switch (ControlKind control = KindOf(child)) {
      case ControlKind::Button:
      case ControlKind::CheckBox:
        DrawButton(grid, child, place, control);
        break;
      case ControlKind::Text:
        DrawStatic(grid, child, place);
        break;
      default:
        if (kind.colours == TerminalKind::Colours::None)
          DrawGauge(grid, child, place);
        else
          DrawPixels(grid, child, place);
    }
  }
  return grid;
}

// The nearest of the 256-colour palette's 6 x 6 x 6 cube and 24 greys.
int Palette256(int rgb) {
  // Channel values of the cube's six steps. The thresholds in `step` lie halfway between them: 154
  // goes to 135 and 155 to 175.
  static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
  const int channel[] = {rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF};
  auto step = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int cube = 16, cubeError = 0, greyError = 0;
  const int mean = (channel[0] + channel[1] + channel[2]) / 3;
  // Grey i has the value 8 + 10 * i, and subtracting 3 rounds to the nearest: a mean of 128 gives
  // (128 - 3) / 10 = 12, which is exactly 128.
  const int grey = std::clamp((mean - 3) / 10, 0, 23);
  // The index is 16 + 36 * red + 6 * green + blue. For 0xFF8000 the steps are 5, 2 and 0, which
  // makes 16 + 180 + 12 = 208. Both squared errors are summed along the way, and on a tie the cube
  // wins.
  for (int c = 0, weight = 36; c < 3; ++c, weight /= 6) {
    int s = step(channel[c]);
    cube += weight * s;
    cubeError += (channel[c] - kLevels[s]) * (channel[c] - kLevels[s]);
    greyError += (channel[c] - 8 - 10 * grey) * (channel[c] - 8 - 10 * grey);
  }
  return greyError < cubeError ? 232 + grey : cube;
}

void AppendColour(std::string& out, const char* layer, int rgb, TerminalKind::Colours colours) {
  // A colour of -1 adds nothing; the reset at the start of AppendLook has then already brought
  // back the terminal's own.
  if (rgb < 0 || colours == TerminalKind::Colours::None) return;
  out += layer;
  if (colours == TerminalKind::Colours::Palette256) {
    out += ";5;" + std::to_string(Palette256(rgb));
    return;
  }
  out += ";2;" + std::to_string(rgb >> 16) + ";" + std::to_string(rgb >> 8 & 0xFF) + ";" +
         std::to_string(rgb & 0xFF);
}

void AppendLook(std::string& out, const Cell& c, TerminalKind::Colours colours) {
  // Starts with a reset, so each sequence describes the look completely and does not depend on the
  // one before.
  out += "\033[0";
  if (c.bold) out += ";1";
  if (c.dim) out += ";2";
  if (c.underline) out += ";4";
  if (c.reverse) out += ";7";
  AppendColour(out, ";38", c.fg, colours);
  AppendColour(out, ";48", c.bg, colours);
  out += "m";
}

// The grid in a frame, each line cut to `width` columns.
std::vector<std::string> Render(const Grid& grid, int width, TerminalKind::Colours colours) {
  std::vector<std::string> lines;
  // Two columns go to the frame's sides.
  int inner = std::max(0, std::min(grid.cols, width - 2));
  auto rule = [inner](const char* left, const char* right) {
    std::string line = left;
    for (int i = 0; i < inner; ++i) line += "\u2500";
    return line + right;
  };
  lines.push_back(rule("\u250C", "\u2510"));
  for (int row = 0; row < grid.rows; ++row) {
    std::string line = "\u2502";
    // Null at the start of each row, so every line sets its own look and can be printed without
    // the others.
    const Cell* look = nullptr;
    for (int col = 0; col < inner; ++col) {
      const Cell& cell = grid.cells[static_cast<size_t>(row) * grid.cols + col];
      if (!look || !cell.SameLook(*look)) AppendLook(line, cell, colours);
      look = &cell;
      line += cell.glyph;
    }
    // The reset keeps the last cell's colours out of the frame and of whatever the terminal prints
    // next.
    lines.push_back(line + "\033[0m\u2502");
  }
  lines.push_back(rule("\u2514", "\u2518"));
  return lines;
}

// COLORREF has red in its low byte, the cells have it in the high one; without the swap a
// comparison with PixelColour would mix up red and blue.
int ColourOf(COLORREF c) {
  return GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

}  // namespace

TerminalKind TerminalKindOf(const char* term, const char* colorTerm, const char* noColor) {
  TerminalKind kind;
  std::string_view name = term ? term : "";
  std::string_view depth = colorTerm ? colorTerm : "";
  kind.plain = name.empty() || name == "dumb";
  // The order decides: a plain terminal or a non-empty NO_COLOR beats COLORTERM, which beats the
  // name in TERM. An "xterm" with nothing else set gets no colours but is not plain. Null
  // arguments, as getenv returns for unset variables, count as empty.
  if (kind.plain || (noColor && *noColor))
    kind.colours = TerminalKind::Colours::None;
  else if (depth == "truecolor" || depth == "24bit")
    kind.colours = TerminalKind::Colours::True;
  else if (name.find("256color") != std::string_view::npos)
    kind.colours = TerminalKind::Colours::Palette256;
  else
    kind.colours = TerminalKind::Colours::None;
  return kind;
}

TerminalKind TerminalKindOfEnvironment() {
  return TerminalKindOf(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("NO_COLOR"));
}

// Does not look at kind.plain, and the lines hold escape sequences even without colours. For a
// plain terminal the caller has to use DialogLine.
std::vector<std::string> DrawDialog(HWND dialog, int width, const TerminalKind& kind) {
  return Render(Layout(dialog, kind), width, kind.colours);
}

std::string DialogLine(HWND dialog, int width) {
  std::string title;
  // Kept apart so that the line's order does not depend on the order of the child windows.
  std::vector<std::string> gauges, boxes, buttons;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    std::string focus = GetFocus() == child ? ">" : "";
    switch (KindOf(child)) {
      case ControlKind::Button:
        buttons.push_back(focus + "[ " + WindowText(child) + " ]");
        break;
      case ControlKind::CheckBox:
        boxes.push_back(focus + (IsChecked(child) ? "[x] " : "[ ] ") + WindowText(child));
        break;
      case ControlKind::Text: {
        // Icons and rectangles are passed over, so the title is the first static that has a text
        // to show.
        LONG style = GetWindowLong(child, GWL_STYLE) & 0x0F;
        std::string text = WindowText(child);
        if (title.empty() && style != SS_ICON && style != SS_BLACKRECT && !text.empty())
          title = text;
        break;
      }
      default:
        if (int percent = GaugePercent(child); percent >= 0)
          gauges.push_back(std::to_string(percent) + "%");
    }
  }
  std::vector<std::string> parts;
  if (!title.empty()) parts.push_back(title);
  for (const auto* kind : {&gauges, &boxes, &buttons})
    parts.insert(parts.end(), kind->begin(), kind->end());
  std::vector<std::string> glyphs;
  for (const std::string& piece : parts) {
    if (!glyphs.empty()) glyphs.insert(glyphs.end(), {" ", " "});
    // The '&' marks are removed only here, for all parts alike, title included.
    std::vector<std::string> shown = ShownText(piece);
    glyphs.insert(glyphs.end(), shown.begin(), shown.end());
  }
  // Cuts whole glyphs, so no UTF-8 sequence is split. A negative width gives an empty line.
  glyphs.resize(std::min(glyphs.size(), static_cast<size_t>(std::max(width, 0))));
  std::string line;
  for (const std::string& glyph : glyphs) line += glyph;
  return line;
}

bool IsCheckBox(HWND control) {
  return KindOf(control) == ControlKind::CheckBox;
}

int GaugePercent(HWND control) {
  int width, height, stride;
  const BYTE* pixels = Win16GetWindowPixels(control, &width, &height, &stride);
  // The frame takes one pixel on each side, so at least three are needed to have one inside.
  if (!pixels || width < 3 || height <= 0) return -1;
  const int y = height / 2;
  const int inner = width - 2;
  const int first = PixelColour(pixels, stride, 1, y);
  // A gauge whose first inside pixel has the window's background colour has no filled part at all.
  if (first == ColourOf(GetSysColor(COLOR_WINDOW))) return 0;
  // Measures the run of pixels that have the first one's colour; the first pixel that differs ends
  // the filled part.
  int filled = 1;
  while (filled < inner && PixelColour(pixels, stride, 1 + filled, y) == first) ++filled;
  if (filled == inner) return 100;
  // Held to 99 so that 100 always means full: 199 of 200 pixels would otherwise round up to 100.
  return std::min(99, (filled * 100 + inner / 2) / inner);
}

}  // namespace win16::display

// What the terminal display makes of a dialog: the kind of terminal read from its
// environment, a gauge read from its pixels, the cells sampled from a custom
// control (inside its frame at both ends), and the one-line form of plain terminals.
#include <display/terminal_screen.h>
#include <gtest/gtest.h>
#include <testing.h>
#include <windows.h>

#include <string>

namespace {

using win16::display::TerminalKind;
using Colours = TerminalKind::Colours;

TEST(TerminalKind, ComesFromTermColortermAndNoColor) {
  struct Case {
    const char* term;
    const char* colorTerm;
    const char* noColor;
    bool plain;
    Colours colours;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true, Colours::None},
      {"", "truecolor", nullptr, true, Colours::None},
      {"dumb", "truecolor", nullptr, true, Colours::None},
      {"xterm-256color", "truecolor", nullptr, false, Colours::True},
      {"xterm-256color", "24bit", nullptr, false, Colours::True},
      {"xterm-256color", nullptr, nullptr, false, Colours::Palette256},
      {"screen-256color", "", nullptr, false, Colours::Palette256},
      {"xterm", nullptr, nullptr, false, Colours::None},
      {"linux", "truecolor", "1", false, Colours::None},
      {"xterm-256color", "truecolor", "", false, Colours::True},  // NO_COLOR empty: unset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " / " +
                 (c.colorTerm ? c.colorTerm : "(unset)") + " / " +
                 (c.noColor ? c.noColor : "(unset)"));
    TerminalKind kind = win16::display::TerminalKindOf(c.term, c.colorTerm, c.noColor);
    EXPECT_EQ(kind.plain, c.plain);
    EXPECT_EQ(kind.colours, c.colours);
  }
}

// A gauge painted as the filter's bar is: a black frame, navy from the left as far
// as its window's value says (in percent), white after.
constexpr char kGaugeClass[] = "TestGauge";

LRESULT CALLBACK GaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProc(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  HBRUSH navy = CreateSolidBrush(RGB(0, 0, 128));
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FrameRect(dc, &client, black);
  RECT inside = client;
  InflateRect(&inside, -1, -1);
  RECT fill = inside;
  fill.right = inside.left + (inside.right - inside.left) * GetWindowLong(window, 0) / 100;
  RECT rest = inside;
  rest.left = fill.right;
  FillRect(dc, &fill, navy);
  FillRect(dc, &rest, white);
  DeleteObject(black);
  DeleteObject(navy);
  DeleteObject(white);
  EndPaint(window, &paint);
  return 0;
}

class TerminalScreen : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{};
    wc.lpfnWndProc = GaugeProc;
    wc.cbWndExtra = 4;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = kGaugeClass;
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  void TearDown() override {
    if (dialog_) DestroyWindow(dialog_);
    UnregisterClass(kGaugeClass, 0);
  }

  // A dialog of 240 by 130 pixels: a title, the gauge at `left` of `width` pixels,
  // filled `percent`, and a Cancel button.
  HWND Gauge(int left, int width, int percent) {
    dialog_ = CreateWindow("STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 240, 130, 0, 0, 0, nullptr);
    CreateWindow("STATIC", "Importing", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 10, 240, 13, dialog_,
                 0, 0, nullptr);
    HWND gauge = CreateWindow(kGaugeClass, "", WS_CHILD | WS_VISIBLE, left, 60, width, 16, dialog_,
                              0, 0, nullptr);
    CreateWindow("BUTTON", "&Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 90, 100, 48, 20,
                 dialog_, 0, 0, nullptr);
    SetWindowLong(gauge, 0, percent);
    InvalidateRect(gauge, nullptr, TRUE);
    UpdateWindow(gauge);
    return gauge;
  }

  HWND dialog_ = 0;
};

// The gauge's row: the first line of DrawDialog's output that holds a half block.
std::string GaugeRow(HWND dialog, const TerminalKind& kind, const char* glyph) {
  for (const std::string& line : win16::display::DrawDialog(dialog, 100, kind))
    if (line.find(glyph) != std::string::npos) return line;
  return {};
}

TEST_F(TerminalScreen, ReadsAGaugeFromItsPixels) {
  const int percents[] = {0, 1, 37, 50, 99, 100};
  for (int percent : percents) {
    SCOPED_TRACE(percent);
    HWND gauge = Gauge(22, 180, percent);
    // The fill is 178 pixels wide at most, so a percent reads back within one.
    EXPECT_NEAR(win16::display::GaugePercent(gauge), percent, 1);
    DestroyWindow(dialog_);
    dialog_ = 0;
  }
}

TEST_F(TerminalScreen, SamplesACustomControlInsideItsFrameAtBothEnds) {
  // Edges on a cell's border and inside cells, widths that are and are not
  // multiples of a cell.
  struct Case {
    int left, width;
  };
  const Case cases[] = {{18, 180}, {22, 180}, {22, 177}, {23, 61}, {5, 230}, {30, 13}};
  const TerminalKind kinds[] = {{false, Colours::True}, {false, Colours::Palette256}};
  for (const Case& c : cases) {
    for (const TerminalKind& kind : kinds) {
      SCOPED_TRACE("left " + std::to_string(c.left) + ", width " + std::to_string(c.width) +
                   (kind.colours == Colours::True ? ", true colour" : ", 256 colours"));
      Gauge(c.left, c.width, 40);
      std::string row = GaugeRow(dialog_, kind, "\u2580");
      ASSERT_FALSE(row.empty());
      const std::string black =
          kind.colours == Colours::True ? "38;2;0;0;0;48;2;0;0;0m" : "38;5;16;48;5;16m";
      const std::string navy =
          kind.colours == Colours::True ? "38;2;0;0;128;48;2;0;0;128m" : "38;5;18;48;5;18m";
      const std::string white = kind.colours == Colours::True ? "38;2;255;255;255;48;2;255;255;255m"
                                                              : "38;5;231;48;5;231m";
      EXPECT_EQ(row.find(black), std::string::npos) << "a cell of the frame: " << row;
      size_t fill = row.find(navy), rest = row.find(white);
      ASSERT_NE(fill, std::string::npos) << row;
      ASSERT_NE(rest, std::string::npos) << row;
      EXPECT_LT(fill, rest);
      EXPECT_EQ(row.rfind("\033[0;"), rest - 4) << "the bar ends with its white: " << row;
      DestroyWindow(dialog_);
      dialog_ = 0;
    }
  }
}

TEST_F(TerminalScreen, WithoutColoursAGaugeIsBlocksAndItsPercentage) {
  Gauge(22, 180, 37);
  const TerminalKind kind{false, Colours::None};
  std::string row = GaugeRow(dialog_, kind, "\u2591");
  EXPECT_NE(row.find("\u2588\u2588"), std::string::npos) << row;
  EXPECT_NE(row.find(" 37% "), std::string::npos) << row;
  for (const std::string& line : win16::display::DrawDialog(dialog_, 100, kind))
    EXPECT_EQ(line.find(";38;"), std::string::npos) << "a colour: " << line;
}

TEST_F(TerminalScreen, APlainTerminalGetsOneLineCutToItsWidth) {
  Gauge(22, 180, 37);
  EXPECT_EQ(win16::display::DialogLine(dialog_, 80), "Importing  37%  [ Cancel ]");
  EXPECT_EQ(win16::display::DialogLine(dialog_, 14), "Importing  37%");
  SetFocus(GetWindow(GetWindow(GetWindow(dialog_, GW_CHILD), GW_HWNDNEXT), GW_HWNDNEXT));
  EXPECT_EQ(win16::display::DialogLine(dialog_, 80), "Importing  37%  >[ Cancel ]");
}

}  // namespace

// The display interface: what USER tells a display, input a display gives when a
// modal loop waits, message boxes shown by it, the choice of display, and the system
// colours the windows are painted in.
#include <display/display.h>
#include <gtest/gtest.h>
#include <testing.h>
#include <windows.h>
#include <winhost.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Global because the factory makes the display and the test has no pointer to it. Paints are
// counted apart from events, so the exact event list does not depend on how many there are.
struct DisplayLog {
  std::vector<std::string> events;
  int waits = 0;
  int painted = 0;
};
DisplayLog g_log;

// A display that answers the first wait with Esc and then has no more input.
class ScriptedDisplay final : public win16::display::Display {
 public:
  void WindowShown(HWND) override { g_log.events.push_back("shown"); }
  void WindowHidden(HWND) override { g_log.events.push_back("hidden"); }
  void WindowDestroyed(HWND) override { g_log.events.push_back("destroyed"); }
  void WindowPainted(HWND) override { ++g_log.painted; }
  void PollInput() override {}
  bool WaitForInput() override {
    // Only the first wait, at count 0, gets past this line. False tells the modal loop that no
    // input will come, so it gives up instead of waiting on.
    if (g_log.waits++ > 0) return false;
    win16::display::PostKeyInput(VK_ESCAPE, false);
    return true;
  }
  int ShowMessageBox(HWND, LPCSTR text, LPCSTR, UINT) override {
    g_log.events.push_back(std::string("box ") + text);
    return IDCANCEL;
  }
};

// Has the signature that RegisterTerminalDisplay takes; the argument makes no difference to this
// display.
std::unique_ptr<win16::display::Display> MakeScripted(int) {
  return std::make_unique<ScriptedDisplay>();
}

// Id 2 is IDCANCEL, the command that Esc gives and that CancelEnds waits for.
std::vector<BYTE> OneButtonTemplate() {
  // WS_POPUP | WS_VISIBLE, no font; one push button "Cancel", id 2.
  return {0x00, 0x00, 0x00, 0x90, 1,    0,    0,   0,    0,   60,   0,   40,   0,
          0,    0,    0,    0x0A, 0,    0x0A, 0,   0x20, 0,   0x0E, 0,   0x02, 0,
          0x00, 0x00, 0x01, 0x50, 0x80, 'C',  'a', 'n',  'c', 'e',  'l', 0,    0};
}

// Ends with 42 and not with the button's id, so the result shows that this procedure ended the
// dialog.
BOOL CALLBACK CancelEnds(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message != WM_COMMAND || wParam != IDCANCEL) return FALSE;
  EndDialog(dialog, 42);
  return TRUE;
}

TEST(Display, ATerminalDisplayPlugsInThroughItsFactory) {
  EXPECT_TRUE(Win16SetDisplay(WIN16_DISPLAY_HEADLESS, 2));
  // Another part of the test program may have registered a terminal display already, so the
  // refusal is checked just when there is none.
  if (!win16::display::TerminalFactory()) {
    EXPECT_FALSE(Win16SetDisplay(WIN16_DISPLAY_TERMINAL, 2)) << "none registered";
  }
  win16::display::RegisterTerminalDisplay(MakeScripted);
  ASSERT_TRUE(Win16SetDisplay(WIN16_DISPLAY_TERMINAL, 2));

  std::vector<BYTE> bytes = OneButtonTemplate();
  // The resource points into bytes, which has to stay alive and unchanged while the module is
  // loaded.
  MODULERESOURCE resource{MAKEINTRESOURCE(RT_DIALOG), "ONE", bytes.data(),
                          static_cast<DWORD>(bytes.size())};
  MODULEDEFINITION definition{"ONE", "", nullptr, nullptr, nullptr, 0, &resource, 1};
  HINSTANCE instance = Win16LoadModuleDefinition(&definition);
  EXPECT_EQ(DialogBoxParam(instance, "one", 0, CancelEnds, 0), 42) << "the display's Esc ended it";
  EXPECT_EQ(g_log.waits, 1);
  EXPECT_GT(g_log.painted, 0);
  EXPECT_EQ(MessageBox(0, "hello", "caption", MB_OKCANCEL), IDCANCEL);
  // One set of window events although the dialog has a button: the child window is not reported.
  // The message box adds its own entry and no window events.
  EXPECT_EQ(g_log.events, (std::vector<std::string>{"shown", "hidden", "destroyed", "box hello"}));
  // A refused kind must leave the current display in place, which the next message box confirms.
  EXPECT_FALSE(Win16SetDisplay(static_cast<Win16DisplayKind>(2), 2)) << "no such kind";
  EXPECT_EQ(MessageBox(0, "still", "caption", MB_OKCANCEL), IDCANCEL) << "the display stayed";
  EXPECT_EQ(g_log.events.back(), "box still");

  // Puts the headless display back for later tests; the same dialog, with no display to send Esc,
  // now fails.
  EXPECT_TRUE(Win16SetDisplay(WIN16_DISPLAY_HEADLESS, 2));
  testing::internal::CaptureStderr();
  EXPECT_EQ(DialogBoxParam(instance, "one", 0, CancelEnds, 0), -1) << "headless: no input comes";
  testing::internal::GetCapturedStderr();
  FreeLibrary(instance);
  EXPECT_EQ(Win16GetLiveCounts().total(), 0);
}

TEST(SystemColors, StartAtTheDefaultsAndRepaintWhenChanged) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_ACTIVECAPTION), RGB(0, 0, 128));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(128, 128, 128));
  // An index out of range gives 0, which is also the value of black.
  EXPECT_EQ(GetSysColor(99), 0u);

  HWND label = CreateWindow("STATIC", "", WS_POPUP | WS_VISIBLE | SS_WHITERECT, 0, 0, 4, 4, 0, 0, 0,
                            nullptr);
  // Brings the window up to date, so the second UpdateWindow has something to paint only if
  // SetSysColors invalidated it.
  UpdateWindow(label);
  // The unknown index 99 must not keep the valid entry beside it from being set.
  const int indices[] = {COLOR_WINDOW, 99};
  const COLORREF colors[] = {RGB(1, 2, 3), RGB(4, 5, 6)};
  SetSysColors(2, indices, colors);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(1, 2, 3));
  UpdateWindow(label);
  int width, height, stride;
  const BYTE* p = Win16GetWindowPixels(label, &width, &height, &stride);
  EXPECT_EQ(RGB(p[2], p[1], p[0]), RGB(1, 2, 3)) << "repainted in the new colour";
  // The colours are shared by the whole process, so they are put back for other tests.
  Win16ResetSysColors();
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  DestroyWindow(label);
}

}  // namespace

// wsprintf with Win16 widths, message boxes and the fatal exit.
#include <gtest/gtest.h>
#include <testing.h>
#include <windows.h>
#include <winhost.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Exercises the text calls of the API through their visible results: return values, buffer bytes
// and captured stderr. The message box tests install RecordAndAnswer as the host's procedure,
// choose its answer through the context pointer, and read stderr to learn whether the box went on
// to the display. The installed procedure and g_seenBoxes outlive a single test, so a test that
// installs the procedure removes it at the end, and one that reads the list clears it first.
struct FormatCase {
  const char* expected;
  std::function<int(LPSTR)> format;
};

TEST(Wsprintf, FormatsWithWin16Widths) {
  // Without an l, an integer counts as 16 bits: 70000 is 0x11170, whose low word 0x1170 prints as
  // 4464, and 0xFFFF prints as -1 signed. With l all 32 bits are kept, so those arguments are
  // given as LONG or DWORD. A lone % at the end of the format is dropped.
  const FormatCase cases[] = {
      {"42", [](LPSTR b) { return wsprintf(b, "%d", 42); }},
      {"-5", [](LPSTR b) { return wsprintf(b, "%i", -5); }},
      {"4464", [](LPSTR b) { return wsprintf(b, "%d", 70000); }},
      {"-1", [](LPSTR b) { return wsprintf(b, "%d", 0xFFFF); }},
      {"65535", [](LPSTR b) { return wsprintf(b, "%u", -1); }},
      {"abcd ABCD", [](LPSTR b) { return wsprintf(b, "%x %X", 0xABCD, 0xABCD); }},
      {"70000 -70000", [](LPSTR b) { return wsprintf(b, "%ld %ld", LONG{70000}, LONG{-70000}); }},
      {"4294967295", [](LPSTR b) { return wsprintf(b, "%lu", DWORD{0xFFFFFFFF}); }},
      {"deadbeef DEADBEEF",
       [](LPSTR b) { return wsprintf(b, "%lx %lX", DWORD{0xDEADBEEF}, DWORD{0xDEADBEEF}); }},
      {"Q", [](LPSTR b) { return wsprintf(b, "%c", 'Q'); }},
      {"[text]", [](LPSTR b) { return wsprintf(b, "[%s]", "text"); }},
      {"   42|42   |00042|-0042",
       [](LPSTR b) { return wsprintf(b, "%5d|%-5d|%05d|%05d", 42, 42, 42, -42); }},
      {"0xff 0XFF 0", [](LPSTR b) { return wsprintf(b, "%#x %#X %#x", 255, 255, 0); }},
      {"007|ab|     abc|abc     |",
       [](LPSTR b) { return wsprintf(b, "%.3d|%.2s|%8s|%-8s|", 7, "abc", "abc", "abc"); }},
      {"100%", [](LPSTR b) { return wsprintf(b, "%d%%", 100); }},
      {"(null)", [](LPSTR b) { return wsprintf(b, "%s", static_cast<LPCSTR>(nullptr)); }},
      {"abc", [](LPSTR b) { return wsprintf(b, "abc%"); }},
      {"Expression x > 0, File a.cpp, Line 12\n",
       [](LPSTR b) {
         return wsprintf(b, "Expression %s, File %s, Line %d\n", "x > 0", "a.cpp", 12);
       }},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.expected);
    char buffer[64];
    // The count leaves out the terminating NUL, as strlen does; the comparison after it also needs
    // that NUL to be in the buffer.
    EXPECT_EQ(c.format(buffer), static_cast<int>(std::strlen(c.expected)));
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(Wsprintf, WritesAtMost1024BytesWithTheNul) {
  std::string longText(2000, 'x');
  // The filler shows how far the write reaches. The full result would be 2002 characters; 1023 are
  // kept, the NUL lands at index 1023, and index 1024 must still hold '#'.
  std::vector<char> buffer(1100, '#');
  EXPECT_EQ(wsprintf(buffer.data(), "%s%s", "ab", longText.c_str()), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#');
  EXPECT_EQ(std::string(buffer.data(), 2), "ab");
}

struct SeenBox {
  void* context;
  HWND owner;
  std::string text, caption;
  UINT type;
};
std::vector<SeenBox> g_seenBoxes;

// Records the box and answers with the int its context points to.
int RecordAndAnswer(void* context, HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // A std::string cannot be built from a null pointer, so a null caption is stored as an empty
  // one.
  g_seenBoxes.push_back(SeenBox{context, owner, text, caption ? caption : "", type});
  return *static_cast<const int*>(context);
}

TEST(MessageBoxTest, TellsTheHostsProcWritesStderrAndAnswersTheFirstButton) {
  g_seenBoxes.clear();
  // 0 is no button's id, so each box still reaches the display, which writes it to stderr and
  // picks the first button.
  int leaveIt = 0;
  Win16SetMessageBoxProc(RecordAndAnswer, &leaveIt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(0, "Not enough memory for histo", "Error", MB_OK | MB_ICONHAND), IDOK);
  EXPECT_EQ(MessageBox(0, "Go on?", nullptr, MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(0, "Again?", "Q", MB_RETRYCANCEL), IDRETRY);
  std::string err = testing::internal::GetCapturedStderr();
  Win16SetMessageBoxProc(nullptr, &leaveIt);
  EXPECT_EQ(err, "Error: Not enough memory for histo\nGo on?\nQ: Again?\n");
  ASSERT_EQ(g_seenBoxes.size(), 3u);
  EXPECT_EQ(g_seenBoxes[0].context, &leaveIt);
  EXPECT_EQ(g_seenBoxes[0].text, "Not enough memory for histo");
  EXPECT_EQ(g_seenBoxes[0].caption, "Error");
  EXPECT_EQ(g_seenBoxes[0].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
  EXPECT_EQ(g_seenBoxes[1].caption, "") << "a null caption reaches the proc as null";

  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(0, "No proc", nullptr, MB_OKCANCEL), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No proc\n");
  EXPECT_EQ(g_seenBoxes.size(), 3u) << "removed";
}

// An answer that is one of the box's buttons is the box's result and the display
// never sees the box; any other answer leaves the box to the display.
TEST(MessageBoxTest, TheHostsProcAnswersWithOneOfTheBoxsButtons) {
  struct Case {
    UINT type;
    int answer;
    int result;
    bool shown;
  };
  // The answer is compared as a full int: 0x10001 cut to 16 bits would be IDOK, yet the box is
  // shown. Icon bits do not change which buttons count. For type 0x000F even IDOK is not taken
  // from the procedure, though the display then answers IDOK itself.
  const Case cases[] = {
      {MB_OK, IDOK, IDOK, false},
      {MB_OK, IDCANCEL, IDOK, true},
      {MB_OKCANCEL, IDCANCEL, IDCANCEL, false},
      {MB_OKCANCEL, IDYES, IDOK, true},
      {MB_ABORTRETRYIGNORE, IDIGNORE, IDIGNORE, false},
      {MB_ABORTRETRYIGNORE, IDOK, IDABORT, true},
      {MB_YESNOCANCEL, IDCANCEL, IDCANCEL, false},
      {MB_YESNOCANCEL, IDNO, IDNO, false},
      {MB_YESNO, IDNO, IDNO, false},
      {MB_YESNO, IDCANCEL, IDYES, true},
      {MB_RETRYCANCEL, IDCANCEL, IDCANCEL, false},
      {MB_RETRYCANCEL | MB_ICONQUESTION, IDRETRY, IDRETRY, false},
      {MB_OK, -1, IDOK, true},
      {MB_OK, 0x10001, IDOK, true},
      {0x000F, IDOK, IDOK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", answer " + std::to_string(c.answer));
    int answer = c.answer;
    // Installed anew on each pass, because the context of the pass before pointed at an `answer`
    // that has gone out of scope.
    Win16SetMessageBoxProc(RecordAndAnswer, &answer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(0, "Text", "Caption", c.type), c.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.shown ? "Caption: Text\n" : "");
  }
  Win16SetMessageBoxProc(nullptr, nullptr);
}

TEST(FatalAppExitTest, WritesItsTextAndEndsTheProcessAbnormally) {
  // EXPECT_DEATH runs the call in a child process, so the test run survives it, and matches the
  // text against the child's stderr. An exit with status 0 would fail the test.
  EXPECT_DEATH(FatalAppExit(0, "ASSERTION FAILED"), "ASSERTION FAILED");
}

}  // namespace

// Every installed header, compiled as C11, and a host written in C on them: the
// platform's functions (the host's observers of messages and polls among them) and
// the filter's exports called with C linkage, a picture
// imported by its path and one through a host I/O procedure from memory. The host
// library's own C hosts are the examples in examples/host/.
#include <pcxfilter/pcxhost.h>
#include <pcxfilter/protocol.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winhost.h>

// Exercises the platform, its observer hooks and a loaded filter module from plain C, and reports
// through the exit status. The CHECK macro counts failures in this variable and carries on, so one
// run can show several. main runs the platform checks first, then the observers, then the filter,
// which stops early if anything has failed by then. The filter check imports the same picture
// twice, from its path and through MemoryIO, whose state is in the g_ variables and must be filled
// in before the second import.
static int failures;

// The do/while (0) makes the macro a single statement, so that it can stand under an if with a
// semicolon after it.
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

// Counts each box in the int behind `context`. The 0 for "Leave it" declines to answer, and
// CheckPlatform then expects the MB_OK box to yield IDOK.
static int CountAndCancel(void* context, HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  (void)owner;
  (void)caption;
  (void)type;
  ++*(int*)context;
  return strcmp(text, "Leave it") == 0 ? 0 : IDCANCEL;
}

static void CheckPlatform(void) {
  Win16SetScreenDepth(8, 1);
  HDC screen = GetDC(0);
  CHECK(GetDeviceCaps(screen, BITSPIXEL) == 8);
  ReleaseDC(0, screen);
  Win16SetScreenDepth(24, 1);

  HGLOBAL block = GlobalAlloc(GHND, 100);
  BYTE* bytes = (BYTE*)GlobalLock(block);
  // GHND asks for zeroed memory; the last byte shows that the whole block was cleared.
  CHECK(bytes != NULL && bytes[99] == 0);
  GlobalUnlock(block);
  // GlobalFree returns 0 on success and the handle on failure.
  CHECK(GlobalFree(block) == 0);

  int boxes = 0;
  Win16SetMessageBoxProc(CountAndCancel, &boxes);
  CHECK(MessageBox(0, "Go on?", NULL, MB_OKCANCEL) == IDCANCEL);
  CHECK(MessageBox(0, "Leave it", "Caption", MB_OK) == IDOK);
  // `boxes` is a local, so the procedure must be taken out before this function returns.
  Win16SetMessageBoxProc(NULL, NULL);
  CHECK(boxes == 2);

  CHECK(Win16SetDisplay(WIN16_DISPLAY_HEADLESS, 2));
  CHECK(!Win16SetDisplay((Win16DisplayKind)7, 2));

  // Starts at a value that neither lookup should yield, so both checks prove that the offset was
  // written.
  DWORD offset = 1;
  block = GlobalAlloc(GHND, 10);
  bytes = (BYTE*)GlobalLock(block);
  CHECK(Win16FindBlock(bytes + 3, &offset) == block && offset == 3);
  // The address of a local variable lies in no global block, so the lookup must give 0 and reset
  // the offset.
  CHECK(Win16FindBlock(&offset, &offset) == 0 && offset == 0);
  GlobalUnlock(block);
  CHECK(GlobalFree(block) == 0);
}

typedef struct Seen {
  int sent, posted, polls;
} Seen;

static void SeeMessage(void* context, const Win16MessageEvent* event) {
  Seen* seen = (Seen*)context;
  // Other messages may pass the observer as well; skipping them lets the counts be compared
  // exactly.
  if (event->message != WM_USER) return;
  if (event->posted)
    ++seen->posted;
  else
    ++seen->sent;
}

static void SeePoll(void* context) {
  ++((Seen*)context)->polls;
}

static LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

// The host's view of the messages a window gets and of the queue's polls.
static void CheckObservers(void) {
  const HINSTANCE instance = 0x2345;
  WNDCLASS windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "CHostWindow";
  CHECK(RegisterClass(&windowClass));
  HWND window = CreateWindow("CHostWindow", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, NULL);
  CHECK(window != 0);

  Seen seen = {0, 0, 0};
  Win16SetMessageObserverProc(SeeMessage, &seen);
  Win16SetPollObserverProc(SeePoll, &seen);
  SendMessage(window, WM_USER, 0, 0);
  CHECK(PostMessage(window, WM_USER, 0, 0));
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  Win16SetMessageObserverProc(NULL, NULL);
  Win16SetPollObserverProc(NULL, NULL);
  // The loop polls at least twice: one PeekMessage fetches the posted message and a later one
  // finds the queue empty and ends the loop.
  CHECK(seen.sent == 1 && seen.posted == 1 && seen.polls >= 2);
  CHECK(!Win16ClickDlgItem(window, IDOK));  // no such item

  // The window goes first, because a class cannot be unregistered while a window of it exists.
  CHECK(DestroyWindow(window));
  CHECK(UnregisterClass("CHostWindow", instance));
}

static const BYTE* g_file;
static size_t g_fileSize;
static size_t g_position;
static int g_opens, g_closes;

// Serves one open file at a time from g_file. The handle is ignored, since the position is a
// global that opening resets.
static LONG MemoryIO(WORD handle, WORD op, LONG value, void* buffer) {
  (void)handle;
  switch (op) {
    case HIO_OPEN:
      ++g_opens;
      g_position = 0;
      return 1;
    case HIO_READ: {
      size_t count = value < 0 ? 0 : (size_t)value;
      // A read past the end is cut short: at position 180 of 200 bytes, a request for 50 copies 20
      // and returns 20. At the end it returns 0.
      if (count > g_fileSize - g_position) count = g_fileSize - g_position;
      memcpy(buffer, g_file + g_position, count);
      g_position += count;
      return (LONG)count;
    }
    case HIO_SEEK_SET:
      // The end itself is a valid position; beyond it the seek fails and the position stays as it
      // was.
      if (value < 0 || (size_t)value > g_fileSize) return -1;
      g_position = (size_t)value;
      return value;
    case HIO_SEEK_END:
      // Offsets from the end are zero or negative: -128 in a file of 1000 bytes moves to 872.
      if (value > 0 || (size_t)-value > g_fileSize) return -1;
      g_position = g_fileSize - (size_t)-value;
      return (LONG)g_position;
    case HIO_CLOSE:
      ++g_closes;
      return 0;
  }
  return -1;
}

// The caller frees the result. Null comes back for a file that cannot be opened or measured, for
// an empty one, and when memory runs out.
static BYTE* ReadWholeFile(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) return NULL;
  long length = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  BYTE* bytes = length > 0 && fseek(file, 0, SEEK_SET) == 0 ? malloc((size_t)length) : NULL;
  *size = bytes ? fread(bytes, 1, (size_t)length, file) : 0;
  fclose(file);
  return bytes;
}

// The picture's metafile, read in place and then played onto a raster.
static void CheckPicture(const PictInfo* pict, int width, int height) {
  CHECK(pict->bounds.left == 0 && pict->bounds.top == 0);
  CHECK(pict->bounds.right == width && pict->bounds.bottom == height);
  const BYTE* bytes = Win16GetMetaFileData(pict->hMetaFile);
  CHECK(Win16GetMetaFileSize(pict->hMetaFile) > sizeof(METAHEADER));
  CHECK(bytes != NULL && bytes[0] == 1 && bytes[1] == 0);  // a memory metafile
  HDC surface = Win16CreateSurfaceDC(width, height);
  CHECK(PlayMetaFile(surface, pict->hMetaFile));
  int w = 0, h = 0, stride = 0;
  CHECK(Win16GetSurfaceBits(surface, &w, &h, &stride) != NULL && w == width && h == height);
  CHECK(DeleteDC(surface));
  // This hands the metafile's memory over as a global block, and freeing that block disposes of
  // the picture. It therefore comes last, and CheckPicture can be used only once for each import.
  HGLOBAL bits = GetMetaFileBits(pict->hMetaFile);
  CHECK(bits != 0);
  CHECK(GlobalFree(bits) == 0);
}

// Through void (*)(void), the one function type -Wcast-function-type lets any other
// be cast from.
#define EXPORT(module, type, name) ((type*)(void (*)(void))GetProcAddress(module, name))

static void CheckFilter(const char* modulePath, const char* picturePath) {
  HINSTANCE module = LoadLibrary(modulePath);
  // LoadLibrary reports errors as values below 32.
  CHECK(module >= 32);
  GETFILTERINFO_FN* getFilterInfo = EXPORT(module, GETFILTERINFO_FN, "GETFILTERINFO");
  IMPORTGR_FN* importGr = EXPORT(module, IMPORTGR_FN, "IMPORTGR");
  GETFILTERPREF_FN* getFilterPref = EXPORT(module, GETFILTERPREF_FN, "GETFILTERPREF");
  FILTEREXTENSION_FN* filterExtension = EXPORT(module, FILTEREXTENSION_FN, "FILTEREXTENSION");
  // Looked up by ordinal instead of by name; 5 is WEP's entry in the module's export table.
  WEP_FN* wep = EXPORT(module, WEP_FN, MAKEINTRESOURCE(5));
  CHECK(getFilterInfo && importGr && getFilterPref && filterExtension && wep);
  // The calls below go through these pointers, so a missing export must end the check here. A
  // failure in an earlier check ends it too.
  if (failures) return;

  HGLOBAL block = 0;
  CHECK(getFilterInfo(0, 0, &block, 0) == 2 && block != 0);
  getFilterPref(0, 0, block, 0);  // headless: the dialog ends at once, nothing changes
  FileSpec fileSpec;
  memset(&fileSpec, 0, sizeof fileSpec);
  CHECK(strlen(picturePath) < sizeof fileSpec.path);
  // Copies at most one byte less than the field holds, so the zero from memset remains as
  // terminator.
  strncpy(fileSpec.path, picturePath, sizeof fileSpec.path - 1);
  PictInfo pict;
  CHECK(importGr(0, &fileSpec, &pict, block) == FILTER_OK);
  CheckPicture(&pict, 33, 17);

  g_file = ReadWholeFile(picturePath, &g_fileSize);
  CHECK(g_file != NULL && g_fileSize > 128);
  // A reduction of 3 to 1 is refused with 0 and 2 to 1 is echoed back; the second import runs with
  // the latter.
  CHECK(filterExtension(block, FX_SETREDUCTION, 0, MAKELONG(3, 1)) == 0);
  CHECK(filterExtension(block, FX_SETREDUCTION, 0, MAKELONG(2, 1)) == MAKELONG(2, 1));
  HostIOProc io = MemoryIO;
  CHECK(filterExtension(block, FX_SETIOPROC, 0, (LPARAM)io) == 1);
  // With the path cleared, the picture can only come through MemoryIO.
  memset(&fileSpec, 0, sizeof fileSpec);
  CHECK(importGr(0, &fileSpec, &pict, block) == FILTER_OK);
  CHECK(g_opens == 1 && g_closes == 1);
  // Half of 33 by 17, rounded up: 17 by 9.
  CheckPicture(&pict, 17, 9);
  free((void*)g_file);

  memset(&fileSpec, 0, sizeof fileSpec);
  strcpy(fileSpec.path, "/nonexistent/picture.pcx");
  CHECK(getFilterInfo(0, 0, &block, 0) == 2);
  // A failed import must also leave the metafile handle at 0, so that a host has nothing to
  // release.
  CHECK(importGr(0, &fileSpec, &pict, block) != FILTER_OK && pict.hMetaFile == 0);
  CHECK(GlobalFree(block) == 0);
  FreeLibrary(module);
}

int main(int argc, char** argv) {
  // Wrong usage exits with 2, which keeps it apart from the 1 for failed checks.
  if (argc != 3) {
    fprintf(stderr, "usage: %s MODULE PICTURE.pcx\n", argv[0]);
    return 2;
  }
  CheckPlatform();
  CheckObservers();
  CheckFilter(argv[1], argv[2]);
  return failures == 0 ? 0 : 1;
}

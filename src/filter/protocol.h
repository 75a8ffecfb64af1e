// The PCX import filter's protocol, as a host drives it: the host's records, the
// result codes, the FILTEREXTENSION selectors, the host I/O procedure and the types
// of the module's exports. Valid C11 and C++20.
//
// A host loads the module with LoadLibrary, finds each export with GetProcAddress by
// its name and calls, in this order:
//   1. GETFILTERINFO(0, 0, &block, 0) with block 0: the filter allocates its working
//      block and stores the handle; 2 when the block is ready, 0 when it could not
//      be had (block stays 0). Called again on the same handle it returns 2 and puts
//      the defaults back (no reduction, no host I/O, colours not inverted).
//   2. Any of FILTEREXTENSION(block, selector, 0, value), selectors below, and
//      GETFILTERPREF(0, owner, block, 0), the modal preferences dialog: "Invert
//      Colors", and Cancel, after which IMPORTGR returns FILTER_ABORTED without
//      reading (until GETFILTERPREF is confirmed).
//   3. IMPORTGR(0, &fileSpec, &pict, block): reads the file inside a modal progress
//      dialog and returns a result code. On FILTER_OK pict.hMetaFile is a memory
//      metafile that now belongs to the host (DeleteMetaFile, or GetMetaFileBits);
//      on any other result it is 0 (with a block handle of 0, pict is untouched).
// The working block is the filter's own: the host holds its handle only, passes it
// back unchanged and frees it with GlobalFree when done, after the last call. The
// host owns its FileSpec and PictInfo records.
#pragma once

#include <assert.h>
#include <stddef.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Result codes (IMPORTGR) ----------------------------------------------------------
#define FILTER_OK ((WORD)0)
#define FILTER_NOT_MY_FILE ((WORD)5301)    // not a PCX picture this filter reads
#define FILTER_BAD_FILE_DATA ((WORD)5309)  // damaged file: a read or seek failed
#define FILTER_ABORTED ((WORD)5310)        // cancelled: preferences or progress dialog
#define FILTER_MEM_FULL ((WORD)5311)       // not enough memory (also: block handle 0)
#define FILTER_MEM_FAIL ((WORD)5315)       // memory could not be locked
// IMPORTGR returns 0xFFFF (-1 as a 16-bit value) when its dialog could not be created.

// ---- FILTEREXTENSION selectors -----------------------------------------------------------
// The output scaled by 1/denominator: value MAKELONG(denominator, 1) with a
// denominator of 1, 2, 4 or 8. Returns the value when accepted, 0 otherwise (the
// scale stays as it was).
#define FX_SETREDUCTION ((WORD)256)
// Every access to the file through the host's procedure: value the HostIOProc cast
// to LPARAM. Returns 1. Stays on until the next GETFILTERINFO.
#define FX_SETIOPROC ((WORD)512)
// Any other selector does nothing and returns 0.

// ---- Host I/O ---------------------------------------------------------------------------------
// With FX_SETIOPROC the filter never opens the file itself: it calls the host's
// procedure with the handle the open returned (0 for the open itself), an operation,
// a value and a buffer. In one import the host sees one open; one read of 128 bytes;
// for a version 5 file with a 256-colour palette, a seek to 769 bytes before the end,
// a read of 769 bytes and a seek back to 128; reads of 4096 bytes as the picture is
// decoded (a 24-bit picture reduced to 256 colours is read twice, with a seek to 128
// before and after the first pass); and one close whenever the open succeeded.
#define HIO_OPEN \
  ((WORD)1)  // buffer: FileSpec.path. -1: cannot open; else the low
             // 16 bits are the handle for the later calls
#define HIO_READ \
  ((WORD)16)                     // value: count, buffer: room for it. Bytes read, or <= 0:
                                 // none (the header and palette reads need exactly the count)
#define HIO_SEEK_SET ((WORD)32)  // value: offset from the start. -1: failure
#define HIO_SEEK_END ((WORD)64)  // value: offset from the end (-769). -1: failure
#define HIO_CLOSE ((WORD)1024)   // the result is ignored

typedef LONG (*HostIOProc)(WORD handle, WORD op, LONG value, void* buffer);

// ---- The host's records --------------------------------------------------------------------
// Which file to read. The filter writes `handle` (the opened file's) and sets
// `position` to 0 once the file is open, and touches no other byte.
typedef struct FileSpec {
  BYTE hostHead[6];  // the host's; never touched
  WORD handle;
  char path[124];  // NUL-terminated: the file to open, or the HIO_OPEN buffer
  DWORD position;
  BYTE hostTail[16];  // the host's; never touched
} FileSpec;
static_assert(offsetof(FileSpec, handle) == 6, "FileSpec.handle at byte 6");
static_assert(offsetof(FileSpec, path) == 8, "FileSpec.path at byte 8");
static_assert(offsetof(FileSpec, position) == 132, "FileSpec.position at byte 132");
static_assert(offsetof(FileSpec, hostTail) == 136, "FileSpec.hostTail at byte 136");
static_assert(sizeof(FileSpec) == 152, "FileSpec is 152 bytes");

// Where the picture goes: the metafile (one unit per output pixel), its bounds
// (0, 0, width, height) and the picture's units per inch (the file's horizontal
// resolution, 72 when it gives none).
typedef struct PictInfo {
  HMETAFILE hMetaFile;
  RECT bounds;
  WORD unitsPerInch;
} PictInfo;
static_assert(offsetof(PictInfo, hMetaFile) == 0, "PictInfo.hMetaFile at byte 0");
static_assert(offsetof(PictInfo, bounds) == 2, "PictInfo.bounds at byte 2");
static_assert(offsetof(PictInfo, unitsPerInch) == 10, "PictInfo.unitsPerInch at byte 10");
static_assert(sizeof(PictInfo) == 12, "PictInfo is 12 bytes");

// ---- The module's exports, by name (ordinal) ----------------------------------------------
// Function types: a host declares `GETFILTERINFO_FN* getFilterInfo` and casts what
// GetProcAddress gives to it, through `void (*)(void)` where -Wcast-function-type
// is on (the one function type it lets any other be cast from).
typedef WORD GETFILTERINFO_FN(WORD reserved1, DWORD reserved2, HGLOBAL* block,
                              DWORD reserved3);                                              // 1
typedef WORD IMPORTGR_FN(WORD reserved, FileSpec* fileSpec, PictInfo* pict, HGLOBAL block);  // 2
typedef void GETFILTERPREF_FN(WORD reserved1, HWND owner, HGLOBAL block, WORD reserved2);    // 3
typedef LONG FILTEREXTENSION_FN(HGLOBAL block, WORD selector, WORD reserved, LPARAM value);  // 4
typedef WORD WEP_FN(WORD exitType);  // 5: run by FreeLibrary; a host does not call it
// The dialog procedures of the preferences (6) and progress (7) dialogs and the
// window procedure of the progress bar's "Status_Bar" class (8): the platform calls
// them.
typedef BOOL GETPREFDLGPROC_FN(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL FILTERDLGPROC_FN(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef LRESULT STATUSBARWNDPROC_FN(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
}
#endif

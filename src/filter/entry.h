// The filter's exported entry points and its load and unload routines.
#pragma once

#include "filter/filterblock.h"

// Exported under their own names, as the module definition lists them.
extern "C" {
WORD GETFILTERINFO(WORD reserved1, DWORD reserved2, HGLOBAL* handleCell, DWORD reserved3);
WORD IMPORTGR(WORD reserved, FileSpec* fileSpec, PictInfo* pict, HGLOBAL block);
void GETFILTERPREF(WORD reserved1, HWND owner, HGLOBAL block, WORD reserved2);
LONG FILTEREXTENSION(HGLOBAL block, WORD selector, WORD reserved, LPARAM value);
WORD WEP(WORD exitType);
BOOL GETPREFDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
}

int LibMain(HINSTANCE instance, WORD dataSegment, WORD heapSize, LPSTR cmdLine);

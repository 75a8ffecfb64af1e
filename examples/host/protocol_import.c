/* A host on the filter's protocol alone: loads the module, imports a PCX file into a
 * memory metafile and writes it as a placeable metafile file.
 *   protocol_import MODULE INPUT.pcx OUTPUT.wmf */
#include <pcxfilter/protocol.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Through void (*)(void), the one function type any other may be cast from. */
#define EXPORT(module, type, name) ((type*)(void (*)(void))GetProcAddress(module, name))

static void PutWord(BYTE* at, unsigned value) {
  at[0] = (BYTE)value;
  at[1] = (BYTE)(value >> 8);
}

/* The 22 bytes before the records: key, handle 0, bounds, units per inch, 0, and the
 * XOR of the ten words before it. */
static void PlaceableHeader(const PictInfo* pict, BYTE out[22]) {
  const RECT* r = &pict->bounds;
  unsigned words[10] = {0xCDD7,
                        0x9AC6,
                        0,
                        (WORD)r->left,
                        (WORD)r->top,
                        (WORD)r->right,
                        (WORD)r->bottom,
                        pict->unitsPerInch};
  unsigned sum = 0;
  for (int i = 0; i < 10; ++i) {
    PutWord(out + 2 * i, words[i]);
    sum ^= words[i];
  }
  PutWord(out + 20, sum);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s MODULE INPUT.pcx OUTPUT.wmf\n", argv[0]);
    return 2;
  }
  HINSTANCE module = LoadLibrary(argv[1]);
  if (module < 32) {
    fprintf(stderr, "%s: cannot load the module (error %u)\n", argv[1], module);
    return 1;
  }
  GETFILTERINFO_FN* getFilterInfo = EXPORT(module, GETFILTERINFO_FN, "GETFILTERINFO");
  IMPORTGR_FN* importGr = EXPORT(module, IMPORTGR_FN, "IMPORTGR");
  HGLOBAL block = 0;
  FileSpec fileSpec;
  memset(&fileSpec, 0, sizeof fileSpec);
  PictInfo pict;
  WORD result = FILTER_MEM_FULL;
  /* The filter allocates its working block; the host frees it after its last call. */
  if (getFilterInfo && importGr && getFilterInfo(0, 0, &block, 0) == 2 &&
      strlen(argv[2]) < sizeof fileSpec.path) {
    strcpy(fileSpec.path, argv[2]);
    result = importGr(0, &fileSpec, &pict, block);
  }
  if (block) GlobalFree(block);
  if (result != FILTER_OK) {
    fprintf(stderr, "%s: the filter failed (%d)\n", argv[2], (SHORT)result);
    FreeLibrary(module);
    return 1;
  }
  /* The metafile's bytes move into a global block of the host's: mtSize counts words. */
  HGLOBAL bits = GetMetaFileBits(pict.hMetaFile);
  const BYTE* bytes = bits ? (const BYTE*)GlobalLock(bits) : NULL;
  FILE* out = bytes ? fopen(argv[3], "wb") : NULL;
  BYTE header[22];
  PlaceableHeader(&pict, header);
  DWORD size = bytes ? 2 * (bytes[6] | bytes[7] << 8 | (DWORD)(bytes[8] | bytes[9] << 8) << 16) : 0;
  int ok = out && fwrite(header, 1, 22, out) == 22 && fwrite(bytes, 1, size, out) == size;
  if (out && fclose(out) != 0) ok = 0;
  if (bits) GlobalFree(bits);
  FreeLibrary(module);
  if (!ok) fprintf(stderr, "%s: cannot write\n", argv[3]);
  return ok ? 0 : 1;
}

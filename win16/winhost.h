/* What a host sets and reads of the platform beyond the Windows API. C and C++. */
#ifndef WIN16_WINHOST_H
#define WIN16_WINHOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Playing metafiles ---------------------------------------------------------
 * PlayMetaFile counts the pixels its records touch on the target's raster (a pixel
 * as often as records draw it) and stops, failing, once the count passes `multiple`
 * times the raster's area; 0 sets no limit. The default is 64. */
void Win16SetPlayBudget(unsigned multiple);
unsigned Win16GetPlayBudget(void);
/* The pixels the last PlayMetaFile touched, also when it stopped. */
unsigned long long Win16GetPlayedPixels(void);
/* 1 when the last PlayMetaFile stopped because it passed its budget, else 0. */
int Win16PlayPassedBudget(void);

#ifdef __cplusplus
}
#endif

#endif

/* pcxhost.h: the PCX import filter for any program.
 *
 * The library loads the filter module, drives its protocol (working block,
 * extensions, preferences, import), reads inputs from paths, memory or descriptors,
 * serves the pages of DCX files, bounds the work an input can cause, and gives the
 * picture as metafile bytes, as pixels, or as a file in a chosen format.
 *
 * Conventions:
 * - Every function that can fail returns an int status: PCX_OK (0) or one of
 *   enum pcx_status. pcx_strerror(status) gives its general text; pcx_last_message()
 *   the calling thread's last failed call's cause. Messages name no input, output
 *   or option of a program: the caller adds the name of what it asked about (the
 *   input, the page, the output) and its own words for the limits (a module that
 *   cannot be loaded is named, as the caller may not know the default's path).
 * - Objects are opaque. What a call returns, a named call frees: pcx_filter_close,
 *   pcx_options_free, pcx_input_free, pcx_picture_free, pcx_pageset_close or
 *   pcx_pageset_discard, pcx_buffer_free. Passing NULL to a free function does
 *   nothing.
 * - Paths are UTF-8 (or any bytes the file system takes), sizes are size_t.
 * - Imports and plays of metafiles run in worker processes that the library starts
 *   and reuses, each walled in a sandbox, one at a time (see pcx_set_isolation); the
 *   calling process never loads the filter module nor plays a metafile. Calls from
 *   several threads are safe and their imports run side by side, each in its own
 *   worker. Callbacks run on the calling thread while its import runs; from inside
 *   one, every call of the library that does work fails with PCX_ERR_ARGUMENT
 *   ("called from a callback"), while the free functions, the getters and
 *   pcx_last_message may be called.
 */
#ifndef PCXHOST_H
#define PCXHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------------ */

/* The library's version as "MAJOR.MINOR.PATCH", and as MAJOR * 10000 + MINOR * 100 +
 * PATCH. */
const char* pcx_version(void);
unsigned pcx_version_number(void);

/* ---- Bounds ------------------------------------------------------------------- */

/* The pixel limit's default, the pages a DCX file's table lists at most, and the
 * largest metafile (its records, without a placeable header) the platform holds: for
 * callers that state them or check before they read. */
#define PCX_DEFAULT_MAX_PIXELS 100000000
#define PCX_MAX_DCX_PAGES 1023
#define PCX_MAX_METAFILE_BYTES 2147483647u

/* ---- Statuses ----------------------------------------------------------------- */

enum pcx_status {
  PCX_OK = 0,
  PCX_ERR_ARGUMENT,  /* a null pointer, a bad value, or a handle of the wrong kind */
  PCX_ERR_NOMEM,     /* the library ran out of memory */
  PCX_ERR_MODULE,    /* the filter module could not be loaded or lacks an export */
  PCX_ERR_OPEN,      /* the input could not be opened or read */
  PCX_ERR_EMPTY,     /* the input holds no bytes */
  PCX_ERR_CHANGED,   /* the input changed or shrank while it was read */
  PCX_ERR_NOT_PCX,   /* the input is neither a PCX nor a DCX file */
  PCX_ERR_DCX,       /* the DCX file's page table is damaged */
  PCX_ERR_PAGE,      /* no such page, or the page's bytes cannot be read */
  PCX_ERR_TOO_LARGE, /* more pixels than the pixel limit, or an input past the input limit */
  PCX_ERR_BUDGET,    /* decoding it would exceed the work budget */
  PCX_ERR_FILTER,    /* the filter failed: pcx_last_filter_result() gives its code */
  PCX_ERR_CANCELLED, /* cancelled by the progress callback (filter result 5310) */
  PCX_ERR_TIMEOUT,   /* cancelled when the timeout passed (filter result 5310) */
  PCX_ERR_TRUNCATED, /* strict: the file ends before the picture does */
  PCX_ERR_FORMAT,    /* an output format that is unknown or cannot hold this */
  PCX_ERR_WRITE,     /* an output could not be written */
  PCX_ERR_METAFILE,  /* bytes that are not a Windows metafile this library reads */
  PCX_ERR_RENDER,    /* the metafile could not be played, or passed the render budget */
  PCX_ERR_WORKER     /* the worker of an import or a play failed: it crashed, passed its
                        memory budget or its timeout and was killed, or made a call the
                        sandbox refuses (the message names the signal, limit or call) */
};

/* The general text of a status ("the input changed while it was read"). Never NULL. */
const char* pcx_strerror(int status);
/* The cause of this thread's last failed call ("not a PCX picture this filter reads
 * (5301)", "the picture of 32767 x 32767 pixels is larger than the pixel limit of
 * 10"); the command line prints "pcxfilter: scan.pcx: " before it. "" when the last
 * call succeeded. Valid until this thread's next call. */
const char* pcx_last_message(void);
/* The filter's result code of this thread's last import: 0, 5301, 5309, 5310, 5311,
 * 5315, or -1 (its dialog could not be created); PCX_NO_FILTER_RESULT when the
 * filter was not called (the input was refused before it). */
#define PCX_NO_FILTER_RESULT (-32768)
int pcx_last_filter_result(void);
/* What a filter result code means ("not a PCX picture this filter reads" for 5301,
 * "the filter failed" for a code it does not know). Never NULL. */
const char* pcx_filter_result_meaning(int result);

/* ---- Workers ------------------------------------------------------------------ */

/* Whether filters opened from now on run their imports in sandboxed workers (1, the
 * default) or in the calling process (0: for debugging, and for systems without the
 * sandbox's facilities). The environment variable PCXFILTER_ISOLATION=off sets 0 at
 * start. */
int pcx_set_isolation(int isolated);
/* The most workers at once (at least 1; default: the number of cores, or the
 * environment variable PCXFILTER_WORKERS). Imports beyond it wait for a worker. */
int pcx_set_max_workers(unsigned count);

/* ---- The filter module -------------------------------------------------------- */

typedef struct pcx_filter pcx_filter;

/* Loads a filter module: `module_path`, or the installed one when NULL (also found
 * beside the calling program in a build tree; the environment variable
 * PCXFILTER_MODULE overrides the default). With isolation the module is loaded by a
 * worker, not by the calling process. */
int pcx_filter_open(const char* module_path, pcx_filter** out);
void pcx_filter_close(pcx_filter* filter);
/* The module's path, and its version resource's texts (FileVersion, FileDescription,
 * ...; NULL when it has no such text). Valid while the filter is open. */
const char* pcx_filter_path(const pcx_filter* filter);
const char* pcx_filter_version_text(const pcx_filter* filter, const char* key);
/* The module definition's name ("PCX") and description (lines apart by '\n', in
 * UTF-8); "" when it has none. Valid while the filter is open. */
const char* pcx_filter_module_name(const pcx_filter* filter);
const char* pcx_filter_description(const pcx_filter* filter);
/* The version resource's fixed part, as stored: versions as two 32-bit halves of
 * four 16-bit numbers, most significant first. `signature` is 0xFEEF04BD, or 0 when
 * the resource has no fixed part. PCX_ERR_MODULE when the module has no readable
 * version resource. */
typedef struct pcx_fixed_version {
  uint32_t signature;
  uint32_t file_version_ms, file_version_ls;
  uint32_t product_version_ms, product_version_ls;
  uint32_t flags_mask, flags;
  uint32_t os, type, subtype;
} pcx_fixed_version;
int pcx_filter_fixed_version(const pcx_filter* filter, pcx_fixed_version* out);
/* The version resource's texts in their order: entry `index` (from 0) of its string
 * tables, with the table's name ("040904E4"), the key and the value (UTF-8); and its
 * translations, language and code page. PCX_ERR_ARGUMENT past the last. The texts
 * are valid while the filter is open. */
int pcx_filter_version_entry(const pcx_filter* filter, size_t index, const char** table,
                             const char** key, const char** value);
int pcx_filter_translation(const pcx_filter* filter, size_t index, unsigned* language,
                           unsigned* code_page);

typedef struct pcx_options pcx_options;

/* Sets up the filter's working block now, as the first import with these options
 * would: its reduction, inversion, preferences dialog and host I/O. Later imports
 * whose reduction, inversion and preferences are the same reuse the block, so a
 * preferences dialog is answered once, and a host that forks workers after this
 * call asks it once for all of them. */
int pcx_filter_prepare(pcx_filter* filter, const pcx_options* options);

/* ---- Options ------------------------------------------------------------------ */

/* Options of imports, renders and outputs; NULL wherever options are taken means the
 * defaults. An options object may be shared by calls that run one after another. */
int pcx_options_new(pcx_options** out);
void pcx_options_free(pcx_options* options);

/* The filter's reduction: 1 (default), 2, 4 or 8. */
int pcx_options_set_reduce(pcx_options* options, int factor);
/* The filter's inversion, answered in its preferences dialog as a click would. */
int pcx_options_set_invert(pcx_options* options, int invert);
/* The depth of the screen the filter is shown: 1 to 32 bits (default 24: no palette,
 * no colour reduction; 8 or less gives the 256-colour behaviour). */
int pcx_options_set_screen_depth(pcx_options* options, int bits_per_pixel);
/* Whether the filter reads through the host's I/O procedure (the library serves the
 * input's bytes) instead of opening the file itself. Memory, descriptor and DCX
 * inputs always use it. Default 0. */
int pcx_options_set_host_io(pcx_options* options, int use_host_io);
/* The terminal on which the filter's dialogs are drawn (its progress dialog, and the
 * preferences dialog with pcx_options_set_interactive_prefs): a descriptor of a
 * terminal, or -1 (default) to show nothing. Plain text (no colour) where the
 * terminal is "dumb" or NO_COLOR is set. */
int pcx_options_set_terminal(pcx_options* options, int fd);
/* The preferences dialog answered by the person at the terminal. Needs a terminal;
 * cannot be combined with invert. */
int pcx_options_set_interactive_prefs(pcx_options* options, int interactive);

/* Limits. The pixel limit applies to the picture after reduction (default
 * PCX_DEFAULT_MAX_PIXELS, 100,000,000). The work budget bounds the bytes the filter decodes: height
 * x planes x bytes per line, before reduction, twice when the colour reduction runs. A budget
 * belongs to one import: each import of a PCX input (page 0) has all of it, and the
 * pages of a DCX input imported in rising order (one pass over its pages) share it;
 * importing a page at or before the last one imported begins a new pass. 0 (default)
 * derives it from the pixel limit (4 bytes a pixel of the limit). The timeout cancels an import
 * through the filter's own dialog after `seconds` (0, the default: none). */
int pcx_options_set_max_pixels(pcx_options* options, uint64_t max_pixels);
int pcx_options_set_work_budget(pcx_options* options, uint64_t bytes);
int pcx_options_set_timeout(pcx_options* options, double seconds);
/* The memory budget of an import's worker in bytes: its address space is limited to
 * it, and the filter's allocations fail cleanly first (filter result 5311). 0
 * (default) derives it from the pixel limit (256 MiB and 16 bytes a pixel of the
 * limit). Not applied in-process. */
int pcx_options_set_memory_budget(pcx_options* options, uint64_t bytes);
/* Strict: an input that ends before its last line fails with PCX_ERR_TRUNCATED
 * instead of importing with the filter's filler and a warning. Default 0. */
int pcx_options_set_strict(pcx_options* options, int strict);

/* Outputs. Units per inch written into metafiles and images instead of the picture's
 * own (0, the default: the picture's). PNG compression level 0 to 9 (default 6).
 * Exact: metafiles keep the filter's records byte for byte instead of the portable
 * rewrite. */
int pcx_options_set_units_per_inch(pcx_options* options, unsigned units_per_inch);
int pcx_options_set_png_level(pcx_options* options, int level);
int pcx_options_set_exact(pcx_options* options, int exact);
/* Rendering a metafile: its size in pixels at `dots_per_inch` (0: one pixel a unit),
 * or a fixed size (0 x 0: none); the render budget as a multiple of the raster's area
 * in pixels touched (0: PCX_DEFAULT_RENDER_BUDGET). The filter's own metafiles touch
 * each pixel once or twice. */
#define PCX_DEFAULT_RENDER_BUDGET 8
int pcx_options_set_render_dpi(pcx_options* options, unsigned dots_per_inch);
int pcx_options_set_render_size(pcx_options* options, unsigned width, unsigned height);
int pcx_options_set_render_budget(pcx_options* options, unsigned multiple);

/* Progress: called with the percentages of the filter's progress bar as it moves,
 * which are those the filter reports: 1 to 99, never 0 or 100 (a bar of the host's
 * own starts empty and is full when the import returns); a nonzero return cancels
 * the import, as a click on the dialog's Cancel button does (the
 * import then fails with PCX_ERR_CANCELLED after the filter's own cleanup). */
typedef int (*pcx_progress_fn)(void* context, int percent);
int pcx_options_set_progress(pcx_options* options, pcx_progress_fn progress, void* context);
/* Trace: one line (without newline) per event of an import:
 *   "io OP HANDLE VALUE -> RESULT"     a call of the host's I/O procedure
 *   "msg CLASS MESSAGE WPARAM LPARAM"  a message sent or dispatched to a window
 *   "box TEXT"                         a message box */
typedef void (*pcx_trace_fn)(void* context, const char* line);
int pcx_options_set_trace(pcx_options* options, pcx_trace_fn trace, void* context);
/* Message boxes the filter shows: the callback gets the text, the caption (may be
 * NULL) and the Windows MB_ type, and returns the button pressed (IDOK 1, IDCANCEL 2,
 * ...), or 0 to leave the box to the display: asked on the terminal when one is set,
 * else written to standard error as "CAPTION: TEXT" and answered with its first
 * button. Without a callback, the terminal asks, or else the box's first button is
 * pressed. */
typedef int (*pcx_message_box_fn)(void* context, const char* text, const char* caption,
                                  unsigned type);
int pcx_options_set_message_box(pcx_options* options, pcx_message_box_fn box, void* context);

/* ---- Inputs and DCX pages ----------------------------------------------------- */

typedef struct pcx_input pcx_input;

/* An input from a path (a regular file is opened when imported; anything else, a
 * device, a pipe or a socket, is read whole), from memory (the bytes are copied;
 * `name` names it to the filter, NULL: "memory"), from a descriptor read to its end
 * (the descriptor stays open), or from a stream of bytes held elsewhere. What is not
 * a regular file is read up to the input limit, past which the open fails with
 * PCX_ERR_TOO_LARGE: more than any PCX or DCX file within the default limits holds. */
#define PCX_INPUT_LIMIT ((uint64_t)1 << 30)
int pcx_input_open_file(const char* path, pcx_input** out);
int pcx_input_open_memory(const void* data, size_t size, const char* name, pcx_input** out);
int pcx_input_open_fd(int fd, const char* name, pcx_input** out);
/* A stream: `read` copies up to `size` bytes into `buffer` and returns the count, 0
 * at the end, or -1 on a failure; `seek` (may be NULL) moves to `offset` from the
 * start and returns 0, or nonzero on a failure. The stream is read once, whole, from
 * its start when it can seek, while this call runs; the functions are not kept.
 * `name` names it to the filter (NULL: "stream"). */
typedef ptrdiff_t (*pcx_stream_read_fn)(void* context, void* buffer, size_t size);
typedef int (*pcx_stream_seek_fn)(void* context, uint64_t offset);
int pcx_input_open_stream(pcx_stream_read_fn read, pcx_stream_seek_fn seek, void* context,
                          const char* name, pcx_input** out);
void pcx_input_free(pcx_input* input);

/* What the input is by its first bytes: a DCX file (its table read), a DCX file whose
 * table is damaged (pcx_input_page_range of page 1 gives why), or anything else,
 * which pcx_import offers to the filter as a PCX file (PCX_INPUT_PCX when its first
 * byte is a PCX file's, 10; PCX_INPUT_OTHER when not, or when it is empty). 0 for
 * what is not an input. */
enum pcx_input_kind { PCX_INPUT_PCX = 1, PCX_INPUT_DCX, PCX_INPUT_DAMAGED_DCX, PCX_INPUT_OTHER };
int pcx_input_kind(const pcx_input* input);
/* The number of pages: 1 to 1023 for a DCX file, 0 for any other kind. */
size_t pcx_input_page_count(const pcx_input* input);
/* Page `page` (from 1) of a DCX file: its offset and size in the file. PCX_ERR_PAGE
 * (with the reason in the message) when its offset is bad; `*offset` is then the
 * offset the table lists and `*size` 0. Page 0 is the whole input: offset 0 and the
 * input's size. */
int pcx_input_page_range(const pcx_input* input, size_t page, uint64_t* offset, uint64_t* size);
/* The name page `page` (from 1) of a DCX file goes by, as the filter and the trace
 * are given it: "NAME: page N" with the input's name; page 0 is the input's name.
 * NULL for a page the table does not list. Valid until the input is freed. */
const char* pcx_input_page_name(const pcx_input* input, size_t page);
/* Up to `size` bytes of the input (page 0) or of a page from `offset`; `*got` is the
 * count read, short at the end. */
int pcx_input_read(const pcx_input* input, size_t page, uint64_t offset, void* buffer, size_t size,
                   size_t* got);

/* The 128-byte header of a PCX file (the input, page 0, or a page) field by field as
 * stored, and the byte where the marker (12) of a 256-colour palette at the end
 * stands: 769 bytes from the end (the marker and 256 colour triples) of a file of at
 * least PCX_END_PALETTE_MIN_FILE bytes (a header and the palette), else -1.
 * PCX_ERR_NOT_PCX when the input is shorter than a header or its first byte is not
 * a PCX file's (10). */
#define PCX_END_PALETTE_MIN_FILE 897
typedef struct pcx_header {
  uint8_t manufacturer;
  uint8_t version;
  uint8_t encoding;
  uint8_t bits_per_plane;
  int16_t x_min, y_min, x_max, y_max;
  uint16_t h_dpi, v_dpi;
  uint8_t palette16[48]; /* 16 red, green, blue triples */
  uint8_t reserved;
  uint8_t planes;
  uint16_t bytes_per_line;
  uint16_t palette_info;
  uint16_t h_screen, v_screen; /* the first two words of the filler */
  int end_palette_marker;
} pcx_header;
int pcx_input_header(const pcx_input* input, size_t page, pcx_header* out);
/* The size in pixels of the picture the filter makes of that header at a reduction
 * of 1, 2, 4 or 8 (the size the pixel limit is checked against), before it is
 * imported. Fails as pcx_input_header does. */
int pcx_input_picture_size(const pcx_input* input, size_t page, int reduce, uint64_t* width,
                           uint64_t* height);

/* ---- Importing ---------------------------------------------------------------- */

typedef struct pcx_picture pcx_picture;

/* Imports page `page` of an input: 0 for a PCX file, 1 to the page count for a DCX
 * file. The picture is the caller's. */
int pcx_import(pcx_filter* filter, pcx_input* input, size_t page, const pcx_options* options,
               pcx_picture** out);
/* Shorthand: opens `path`, imports it (a DCX file's first page), frees the input. */
int pcx_import_file(pcx_filter* filter, const char* path, const pcx_options* options,
                    pcx_picture** out);

/* ---- Metafiles from elsewhere ------------------------------------------------- */

/* A Windows metafile's bytes (placeable or not) as a picture, for its pixels and
 * outputs. The bytes are copied. */
int pcx_picture_from_metafile(const void* data, size_t size, const pcx_options* options,
                              pcx_picture** out);
/* The same of the whole of an input: one larger than a metafile can be (a placeable
 * header and PCX_MAX_METAFILE_BYTES) fails with PCX_ERR_METAFILE before it is read. */
int pcx_picture_from_metafile_input(const pcx_input* input, const pcx_options* options,
                                    pcx_picture** out);

/* ---- Pictures ----------------------------------------------------------------- */

void pcx_picture_free(pcx_picture* picture);

/* Size in pixels (logical units of its metafile), and units per inch (0: unknown). */
int pcx_picture_width(const pcx_picture* picture);
int pcx_picture_height(const pcx_picture* picture);
unsigned pcx_picture_units_per_inch(const pcx_picture* picture);
/* Where the picture's colours come from, as the filter chose them (told by the bitmap
 * it built and the header): "256-colour palette at the end", "header palette",
 * "fixed colour table", "fixed 8 colours", "24-bit colour", "24-bit colour, reduced
 * to a palette" ("" for a picture from a metafile). */
const char* pcx_picture_colour_source(const pcx_picture* picture);
/* The rectangle of logical units the picture covers (its metafile's window, or the
 * placeable header's bounds). */
int pcx_picture_bounds(const pcx_picture* picture, int* left, int* top, int* right, int* bottom);
/* The records of the picture's metafile (the filter's exact records, its end record
 * included), by kind: the function number, the size, and the facts of the kinds the
 * filter writes. */
#define PCX_RECORD_PATBLT 0x061Du
#define PCX_RECORD_CREATEPALETTE 0x00F7u
#define PCX_RECORD_STRETCHDIB 0x0F43u
typedef struct pcx_record {
  unsigned function;    /* the record's function number */
  uint32_t words;       /* its size in 16-bit words */
  uint32_t rop;         /* the raster operation of PatBlt and StretchDIB, else 0 */
  const char* rop_name; /* "SRCCOPY", "DSTINVERT", ...; NULL for other operations */
  int rows;             /* StretchDIB: the destination's height in rows */
  int bits_per_pixel;   /* StretchDIB: the bitmap's */
  int palette_colours;  /* StretchDIB: 1 for indices into the selected palette
                           (DIB_PAL_COLORS), 0 for its own colours */
  int palette_entries;  /* CreatePalette: the palette's entries */
} pcx_record;
size_t pcx_picture_record_count(const pcx_picture* picture);
/* Record `index` (from 0); PCX_ERR_ARGUMENT past the last. `rop_name` is static. */
int pcx_picture_record(const pcx_picture* picture, size_t index, pcx_record* out);
/* A warning about the import, or "" (for example "the file ends before the picture
 * does; the rest is filler", or the records a render skipped). */
const char* pcx_picture_warning(const pcx_picture* picture);

/* The metafile's bytes, in a buffer freed with pcx_buffer_free. Flags: PORTABLE
 * rewrites the records in the portable form (palette colours resolved, inversion
 * applied) instead of the filter's exact records; PLACEABLE puts the 22-byte
 * placeable header first (as .wmf files hold them). */
#define PCX_METAFILE_PORTABLE 1u
#define PCX_METAFILE_PLACEABLE 2u
int pcx_picture_metafile(const pcx_picture* picture, unsigned flags, void** data, size_t* size);
void pcx_buffer_free(void* data);

/* The picture played onto a white raster, as 8-bit red, green, blue triples, rows
 * top-down `*stride` bytes apart. Played on the first call; the pixels belong to the
 * picture and stay valid until it is freed. */
int pcx_picture_rgb(pcx_picture* picture, const uint8_t** pixels, size_t* stride);
/* The played picture's colours when it has at most 256: `*count` colours as RGB
 * triples in `*palette` and one 8-bit index a pixel in `*indices` (rows `*stride`
 * bytes apart); PCX_ERR_FORMAT when it has more. Valid until the picture is freed. */
int pcx_picture_indexed(pcx_picture* picture, const uint8_t** palette, int* count,
                        const uint8_t** indices, size_t* stride);

/* ---- Writing pictures --------------------------------------------------------- */

enum pcx_format {
  PCX_FORMAT_AUTO = 0, /* from the path's extension, case-blind */
  PCX_FORMAT_WMF,      /* placeable metafile, portable unless exact */
  PCX_FORMAT_PNG,      /* the smallest faithful type: palette, grey or truecolour */
  PCX_FORMAT_BMP,
  PCX_FORMAT_PPM,
  PCX_FORMAT_TIFF,
  PCX_FORMAT_PDF
};
/* The format an extension or a name names ("png", ".tif", "x.pdf"), or
 * PCX_FORMAT_AUTO when none. */
int pcx_format_from_name(const char* name);
/* The extension a file of the format is named with ("wmf", "png", "bmp", "ppm",
 * "tiff", "pdf"); NULL for PCX_FORMAT_AUTO and what is no format. Static. */
const char* pcx_format_extension(int format);
/* 1 when a file of the format holds a page for each picture (TIFF, PDF), else 0: a
 * DCX file's pages go into one such file, or into one file each. */
int pcx_format_holds_pages(int format);

/* Writes the picture to `path` (through a temporary file beside it, renamed into
 * place when complete, so a failure never leaves a partial file or damages an
 * existing one; a symbolic link is written through to its target), to a descriptor,
 * or to memory (a buffer freed with pcx_buffer_free). */
int pcx_picture_save(pcx_picture* picture, const char* path, int format,
                     const pcx_options* options);
int pcx_picture_write_fd(pcx_picture* picture, int fd, int format, const pcx_options* options);
int pcx_picture_encode(pcx_picture* picture, int format, const pcx_options* options, void** data,
                       size_t* size);
/* For programs: handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove the
 * temporary files of saves in progress, then end the process as the signal would.
 * The library installs no handler unless asked. */
void pcx_remove_temporaries_on_signals(void);

/* A page set: one TIFF or PDF file with a page per picture added, each at its own
 * size and resolution. Nothing appears at `path` until pcx_pageset_close succeeds;
 * pcx_pageset_discard drops it. Both free the set. */
typedef struct pcx_pageset pcx_pageset;
int pcx_pageset_open(const char* path, int format, const pcx_options* options, pcx_pageset** out);
int pcx_pageset_open_fd(int fd, int format, const pcx_options* options, pcx_pageset** out);
int pcx_pageset_add(pcx_pageset* set, pcx_picture* picture);
int pcx_pageset_close(pcx_pageset* set);
void pcx_pageset_discard(pcx_pageset* set);

#ifdef __cplusplus
}
#endif

#endif

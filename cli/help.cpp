// The texts of --help.
#include "cli.h"

const char kMainHelp[] = R"(Usage: pcxfilter COMMAND [OPTIONS] ARGUMENTS

Imports ZSoft PCX pictures, and the pages of DCX files, through the PCX filter
module into Windows metafiles and renders them to PNG, BMP, PPM, TIFF or PDF.

Commands:
  import INPUT OUTPUT...        import one picture; each OUTPUT's extension
                                (.wmf, .png, .bmp, .ppm, .tiff, .pdf) names
                                its format
  batch --out-dir DIR INPUT...  import many pictures in worker processes
  render INPUT.wmf OUTPUT       play a metafile into PNG, BMP or PPM
  info INPUT...                 a file's header and what the filter makes of it
  version                       the program's version and the filter module's
  help [COMMAND]                this help, or a command's

Run 'pcxfilter COMMAND --help' for the options of a command.
Exit status: 0 success, 1 an import failed or was cancelled, 2 a usage error.
)";

#define PCX_FILTER_OPTIONS                                                             \
  "  --reduce N          shrink the picture to 1/N of its size: 1, 2, 4 or 8\n"        \
  "  --invert            invert the colours (the preferences dialog confirmed with\n"  \
  "                      \"Invert Colors\" checked)\n"                                 \
  "  --prefs             show the preferences dialog on the terminal to answer\n"      \
  "  --screen-depth N    bits per pixel of the screen the filter sees (default 24);\n" \
  "                      8 or less gives pictures with a palette\n"                    \
  "  --host-io           read the file through the host's I/O procedure\n"             \
  "  --filter PATH       the filter module to load (default: libpcx.so installed\n"    \
  "                      with the program)\n"                                          \
  "  --progress WHEN     draw the progress dialog on the terminal: auto (when\n"       \
  "                      standard error is a terminal), always or never\n"             \
  "  --trace FILE        write one line per I/O call, dialog message and message\n"    \
  "                      box to FILE ('-': standard error)\n"                          \
  "  --max-pixels N      refuse pictures of more than N pixels (default 100000000)\n"  \
  "  --max-work BYTES    refuse an input whose pictures would make the filter\n"       \
  "                      decode more than BYTES: height x planes x bytes per line,\n"  \
  "                      twice with the colour reduction, all pages of a DCX file\n"   \
  "                      together (default 4 for each pixel of --max-pixels)\n"        \
  "  --timeout SECONDS   cancel an import that runs longer, as its Cancel button\n"    \
  "                      does\n"                                                       \
  "  --strict            fail a file that ends before its picture does, instead of\n"  \
  "                      importing it with the filter's filler and a warning\n"        \
  "  -q, --quiet         print nothing but errors and warnings\n"                      \
  "  -h, --help          show this help\n"

const char kImportHelp[] =
    "Usage: pcxfilter import [OPTIONS] INPUT OUTPUT...\n"
    "\n"
    "Imports one PCX picture and writes each OUTPUT in the format its extension\n"
    "names: .wmf a placeable metafile, .png, .bmp, .ppm, .tif or .tiff, .pdf the\n"
    "picture played back onto a white raster of its size (PNG, TIFF and PDF in the\n"
    "smallest type that keeps every colour: bilevel, grey, palette or 24-bit; TIFF\n"
    "and PDF bilevel pages in CCITT Group 4). INPUT '-' reads standard input; OUTPUT '-'\n"
    "writes standard output in the format that --format names. Each output is\n"
    "written to a temporary file beside it and renamed when complete.\n"
    "\n"
    "A DCX file (up to 1023 PCX pages) gives each page its own outputs, NAME-1.EXT,\n"
    "NAME-2.EXT, ... for an OUTPUT NAME.EXT, but a .tiff or .pdf OUTPUT is one file\n"
    "with a page per page; --page N imports page N alone to OUTPUT.\n"
    "A page that cannot be read fails alone; the others are still imported.\n"
    "\n"
    "Options:\n" PCX_FILTER_OPTIONS
    "  --exact             write the filter's metafile records byte for byte, not\n"
    "                      the portable form that common readers draw\n"
    "  --format FORMAT     the format of a '-' OUTPUT: wmf, png, bmp, ppm, tiff or pdf\n"
    "  --page N            of a DCX file, import page N only (from 1)\n"
    "  --png-level N       compression of PNG files and of PDF's images: 0 (fastest)\n"
    "                      to 9 (smallest), default 6\n"
    "  --dpi N             the resolution written into every output instead of the\n"
    "                      picture's own (its units per inch)\n"
    "\n"
    "Examples:\n"
    "  pcxfilter import --screen-depth 8 photo.pcx photo.wmf photo.png\n"
    "  pcxfilter import fax.dcx fax.png       # fax-1.png, fax-2.png, ...\n"
    "  pcxfilter import fax.dcx fax.pdf       # one file, a page per page\n";

const char kBatchHelp[] =
    "Usage: pcxfilter batch [OPTIONS] --out-dir DIR [--to FORMATS] INPUT...\n"
    "\n"
    "Imports every INPUT, then every path of the --files-from lists, in worker\n"
    "processes and writes DIR/NAME.EXT for each of FORMATS, NAME being the input's\n"
    "file name without its extension, or with --tree its path below the tree's\n"
    "base (DIR/NAME-N.EXT for page N of a DCX file, but one DIR/NAME.tiff or\n"
    "DIR/NAME.pdf with a page per page; DIR/NAME.partial.tiff when pages failed).\n"
    "A folder INPUT stands for its files named .pcx or .dcx (any case), its tree\n"
    "mirrored under DIR; links in it are not followed. An output that is there\n"
    "already fails its input unless --skip-existing or --overwrite says otherwise,\n"
    "also when another batch makes it first; a symbolic link is never written\n"
    "through.\n"
    "Shows a one-line counter on a terminal and a summary at the end. Exit status\n"
    "1 when any input failed, 3 when the batch could not finish (interrupted, an\n"
    "output, the report or the trace could not be written): only 3 is worth a\n"
    "retry.\n"
    "\n"
    "Options:\n"
    "  --out-dir DIR       where the outputs go; made when missing\n"
    "  --to FORMATS        comma-separated list of wmf, png, bmp, ppm, tiff, pdf\n"
    "                      (default wmf)\n"
    "  --tree BASE         mirror the folders of the inputs below BASE under DIR;\n"
    "                      inputs outside BASE fail\n"
    "  -j, --jobs N        worker processes (default: the number of cores)\n"
    "  --files-from FILE   the inputs listed in FILE, one path a line ('-': standard\n"
    "                      input)\n"
    "  --files0-from FILE  the same, the paths ended by NUL bytes (find -print0)\n"
    "  --shard K/N         only the inputs whose place in the whole list, counted\n"
    "                      from 0, leaves K when divided by N: N runs with K = 0 to\n"
    "                      N-1 share one list\n"
    "  --skip-existing     skip an input whose every output is a regular file, not\n"
    "                      empty and at least as new as the input, to resume a\n"
    "                      stopped run (outputs appear only when complete)\n"
    "  --overwrite         replace outputs that are there already\n"
    "  --no-sync           do not sync each output and its folder to the disk (for\n"
    "                      scratch work: a power cut may lose outputs)\n"
    "  --report FILE       append one JSON line per input to FILE ('-': standard\n"
    "                      output): input, status (ok, failed, skipped,\n"
    "                      interrupted, not-started), result, outputs, size,\n"
    "                      seconds, errors, warnings\n" PCX_FILTER_OPTIONS
    "  --exact             write the filter's metafile records byte for byte\n"
    "  --png-level N       compression of PNG files: 0 (fastest) to 9 (default 6)\n"
    "  --dpi N             the resolution written into every output\n"
    "\n"
    "Examples:\n"
    "  pcxfilter batch -j 4 --out-dir out --to wmf,png scans/*.pcx\n"
    "  find scans -name '*.pcx' -print0 > list    # once: every shard reads one list\n"
    "  pcxfilter batch --tree scans --files0-from list --shard 2/8 --skip-existing \\\n"
    "    --report reports/2.jsonl --out-dir out\n";

const char kRenderHelp[] =
    "Usage: pcxfilter render [OPTIONS] INPUT.wmf OUTPUT\n"
    "\n"
    "Plays a Windows metafile, placeable or not, onto a white raster and writes it\n"
    "as PNG, BMP, PPM, TIFF or PDF, the format named by OUTPUT's extension or by\n"
    "--format. A placeable metafile is drawn at the size of its bounding box, one\n"
    "pixel per unit; another at the size of its window extent, or else of the area\n"
    "that its bitmaps and rectangles cover. '-' reads standard input or writes\n"
    "standard output.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT     the format of a '-' OUTPUT: png, bmp, ppm, tiff or pdf\n"
    "  --dpi N             draw at N pixels per inch of the metafile's units\n"
    "  --size WxH          draw at W by H pixels (not with --dpi)\n"
    "  --png-level N       compression of PNG files: 0 (fastest) to 9 (default 6)\n"
    "  --max-pixels N      refuse pictures of more than N pixels (default 100000000)\n"
    "  --max-work N        stop when the records have touched N times the picture's\n"
    "                      pixels (default 64)\n"
    "  -q, --quiet         print nothing but errors\n"
    "  -h, --help          show this help\n"
    "\n"
    "Example:\n"
    "  pcxfilter render --dpi 300 photo.wmf photo.png\n";

const char kInfoHelp[] =
    "Usage: pcxfilter info [OPTIONS] INPUT...\n"
    "\n"
    "Shows the header fields of each PCX file as stored, then what the filter makes\n"
    "of it: its result, the picture's size and units per inch, and a summary of the\n"
    "metafile (palette entries, bands and their heights, bit depth, raster\n"
    "operation, inversion). A DCX file lists its pages (offset and size), then\n"
    "reports on each page. Exit status 1 when the filter refuses any input or page.\n"
    "\n"
    "Options:\n"
    "  --json              one JSON object per input, one per line; a DCX file's\n"
    "                      pages in its \"pages\" array\n" PCX_FILTER_OPTIONS
    "\n"
    "Example:\n"
    "  pcxfilter info --screen-depth 8 photo.pcx\n";

const char kVersionHelp[] =
    "Usage: pcxfilter version [--filter PATH]\n"
    "\n"
    "Shows the version of the program and of the host library, then loads the\n"
    "filter module and shows its name, description and version resource, which\n"
    "numbers the module its own way. Exit status 1 when the module cannot be loaded\n"
    "or has no readable version resource (the program's version is shown first\n"
    "either way).\n"
    "\n"
    "Options:\n"
    "  --filter PATH       the filter module to load (default: libpcx.so installed\n"
    "                      with the program)\n"
    "  -h, --help          show this help\n";

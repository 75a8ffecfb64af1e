/* A PCX file (or a DCX file's first page) to PNG through the host library, with a
 * progress line.
 *   pcx_to_png INPUT.pcx OUTPUT.png */
#include <pcxfilter/pcxhost.h>
#include <stdio.h>

/* Called as the filter's progress bar moves; a nonzero return would cancel. */
static int ShowProgress(void* name, int percent) {
  fprintf(stderr, "\r%s: %3d%%", (const char*)name, percent);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT.pcx OUTPUT.png\n", argv[0]);
    return 2;
  }
  pcx_filter* filter = NULL;
  pcx_options* options = NULL;
  pcx_picture* picture = NULL;
  /* NULL: the module installed with the library. */
  int status = pcx_filter_open(NULL, &filter);
  if (status == PCX_OK) status = pcx_options_new(&options);
  if (status == PCX_OK) status = pcx_options_set_progress(options, ShowProgress, argv[1]);
  /* The library's messages say the cause; the host names what it was about. */
  const char* subject = argv[1];
  if (status == PCX_OK) status = pcx_import_file(filter, argv[1], options, &picture);
  if (status == PCX_OK) {
    fputc('\n', stderr);
    subject = argv[2];
    status = pcx_picture_save(picture, argv[2], PCX_FORMAT_PNG, options);
  }
  if (status == PCX_OK)
    printf("%s: %d x %d pixels, %s\n", argv[2], pcx_picture_width(picture),
           pcx_picture_height(picture), pcx_picture_colour_source(picture));
  else
    fprintf(stderr, "\npcx_to_png: %s: %s (%s)\n", subject, pcx_last_message(),
            pcx_strerror(status));
  pcx_picture_free(picture);
  pcx_options_free(options);
  pcx_filter_close(filter);
  return status == PCX_OK ? 0 : 1;
}

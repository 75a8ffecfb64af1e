/* GdkPixbuf loader for PCX and DCX pictures: the bytes go to libpcxhost, which
 * imports them through the filter on a true-colour screen; the played picture comes
 * back as an RGB pixbuf. A DCX file gives its first page. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <pcxhost.h>
#include <stdio.h>
#include <string.h>

/* The limits of a reduced import, which a size asked below the picture's makes (a
 * thumbnail): at most 4,000,000 pixels after the reduction, so that the picture, its
 * raster and its pixbuf stay within tens of megabytes, and as much decoding as a
 * full-size import has within the default limits. */
#define THUMBNAIL_MAX_PIXELS 4000000u
#define THUMBNAIL_WORK_BUDGET 400000000u

/* The state of one load. Increments only collect the file's bytes here; decoding waits until the
   whole file is in. data stays NULL until the first byte arrives, and size never exceeds capacity.
   pcx_load borrows the type for its buffer alone and leaves the callbacks NULL. */
typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  guchar* data;
  gsize size;
  gsize capacity;
} LoadContext;

/* Guards the opening of the one filter that all loads in the process share. A static GMutex needs
   no initialising call. */
static GMutex filter_lock;
static pcx_filter* filter;

/* filter_result counts only when status is PCX_ERR_FILTER: 5309 then means a corrupt image, while
   under PCX_ERR_PAGE the same number is ignored. */
static GdkPixbufError error_code(int status, int filter_result) {
  switch (status) {
    case PCX_ERR_NOMEM:
    case PCX_ERR_TOO_LARGE:
    case PCX_ERR_BUDGET:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case PCX_ERR_NOT_PCX:
      return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case PCX_ERR_EMPTY:
    case PCX_ERR_DCX:
    case PCX_ERR_PAGE:
    case PCX_ERR_TRUNCATED:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case PCX_ERR_FILTER:
      if (filter_result == 5301) return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
      if (filter_result == 5309) return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
      if (filter_result == 5311 || filter_result == 5315)
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
      return GDK_PIXBUF_ERROR_FAILED;
    default:
      return GDK_PIXBUF_ERROR_FAILED;
  }
}

static void set_error(GError** error, int status) {
  const char* message = pcx_last_message();
  if (message[0] == '\0') message = pcx_strerror(status);
  g_set_error_literal(error, GDK_PIXBUF_ERROR, error_code(status, pcx_last_filter_result()),
                      message);
}

/* Opens the filter on first use. The lock is held across both the test and the open, so two
   threads starting together cannot each open one; while filter is still NULL, the next load tries
   again. */
static int open_filter(void) {
  int status = PCX_OK;
  g_mutex_lock(&filter_lock);
  if (filter == NULL) status = pcx_filter_open(NULL, &filter);
  g_mutex_unlock(&filter_lock);
  return status;
}

static void set_number_option(GdkPixbuf* pixbuf, const char* key, guint64 value) {
  /* The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator. */
  char text[24];
  g_snprintf(text, sizeof text, "%" G_GUINT64_FORMAT, value);
  gdk_pixbuf_set_option(pixbuf, key, text);
}

/* Copies the picture into a new pixbuf that the caller owns, so the picture can be freed
   afterwards. pages is 0 for a file without pages, which then gets no dcx-pages option. */
static GdkPixbuf* pixbuf_from_picture(pcx_picture* picture, size_t pages, GError** error) {
  const uint8_t* pixels = NULL;
  size_t stride = 0;
  int status = pcx_picture_rgb(picture, &pixels, &stride);
  if (status != PCX_OK) {
    set_error(error, status);
    return NULL;
  }
  int width = pcx_picture_width(picture);
  int height = pcx_picture_height(picture);
  GdkPixbuf* pixbuf =
      width > 0 && height > 0 ? gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height) : NULL;
  if (pixbuf == NULL) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "not enough memory for a picture of %d x %d pixels", width, height);
    return NULL;
  }
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  size_t out_stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
  /* The two strides may pad rows differently, so only the pixels are copied: a width of 5 gives 15
     bytes, though the pixbuf's rows start 16 apart. */
  size_t row_bytes = (size_t)width * 3;
  for (size_t y = 0; y < (size_t)height; y++)
    memcpy(out + y * out_stride, pixels + y * stride, row_bytes);

  unsigned units_per_inch = pcx_picture_units_per_inch(picture);
  if (units_per_inch != 0) {
    set_number_option(pixbuf, "x-dpi", units_per_inch);
    set_number_option(pixbuf, "y-dpi", units_per_inch);
  }
  if (pages != 0) set_number_option(pixbuf, "dcx-pages", pages);
  return pixbuf;
}

/* The filter's largest reduction (1/2, 1/4 or 1/8) that leaves the picture no
 * smaller than the size asked; GdkPixbuf scales the rest. */
static int reduction_for(const pcx_input* input, size_t page, int wanted_width, int wanted_height) {
  int factor = 1;
  uint64_t width, height;
  while (factor < 8 && pcx_input_picture_size(input, page, factor * 2, &width, &height) == PCX_OK &&
         width >= (uint64_t)wanted_width && height >= (uint64_t)wanted_height)
    factor *= 2;
  return factor;
}

/* Asks GdkPixbuf's size callback what size it wants of the picture the header
 * describes, and sets the options for it: the reduction, and for a reduced picture
 * limits fit for a thumbnail. FALSE when it asks for nothing (a size of 0). */
static gboolean negotiate_size(LoadContext* context, pcx_input* input, size_t page,
                               pcx_options* options) {
  uint64_t full_width, full_height;
  if (context == NULL || context->size_func == NULL ||
      pcx_input_picture_size(input, page, 1, &full_width, &full_height) != PCX_OK ||
      full_width == 0 || full_height == 0 || full_width > G_MAXINT || full_height > G_MAXINT)
    return TRUE;
  int wanted_width = (int)full_width;
  int wanted_height = (int)full_height;
  context->size_func(&wanted_width, &wanted_height, context->user_data);
  if (wanted_width <= 0 || wanted_height <= 0) return FALSE;
  int factor = reduction_for(input, page, wanted_width, wanted_height);
  if (factor > 1) {
    pcx_options_set_reduce(options, factor);
    pcx_options_set_max_pixels(options, THUMBNAIL_MAX_PIXELS);
    pcx_options_set_work_budget(options, THUMBNAIL_WORK_BUDGET);
  }
  return TRUE;
}

static GdkPixbuf* import_bytes(const guchar* data, gsize size, LoadContext* context,
                               GError** error) {
  int status = open_filter();
  if (status != PCX_OK) {
    set_error(error, status);
    return NULL;
  }
  pcx_input* input = NULL;
  status = pcx_input_open_memory(data != NULL ? data : (const guchar*)"", size, NULL, &input);
  if (status != PCX_OK) {
    set_error(error, status);
    return NULL;
  }
  pcx_options* options = NULL;
  status = pcx_options_new(&options);
  if (status != PCX_OK) {
    set_error(error, status);
    pcx_input_free(input);
    return NULL;
  }
  size_t pages = pcx_input_page_count(input);
  size_t page = pages != 0 ? 1 : 0;
  pcx_picture* picture = NULL;
  if (!negotiate_size(context, input, page, options)) {
    pcx_options_free(options);
    pcx_input_free(input);
    return NULL;
  }
  status = pcx_import(filter, input, page, options, &picture);
  pcx_options_free(options);
  GdkPixbuf* pixbuf = NULL;
  if (status == PCX_OK)
    pixbuf = pixbuf_from_picture(picture, pages, error);
  else
    set_error(error, status);
  pcx_picture_free(picture);
  pcx_input_free(input);
  return pixbuf;
}

/* Grows the collected bytes geometrically; FALSE when the size would overflow or the
 * memory is not there. */
static gboolean append_bytes(LoadContext* context, const guchar* bytes, gsize count,
                             GError** error) {
  /* Nothing to add: before the first bytes there is not even a block to add it to. */
  if (count == 0) return TRUE;
  /* Compared by subtraction, because size + count could itself wrap around. */
  if (count > G_MAXSIZE - context->size) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "the file is larger than the memory can address");
    return FALSE;
  }
  gsize needed = context->size + count;
  if (needed > context->capacity) {
    /* Doubling keeps the number of copies low. The first 16384 bytes get a block of 65536; the
       fifth such chunk needs 81920 and doubles it to 131072. A single chunk larger than the
       doubled block gets exactly what is needed. */
    gsize capacity = context->capacity > G_MAXSIZE / 2 ? G_MAXSIZE : context->capacity * 2;
    if (capacity < needed) capacity = needed < 65536 ? 65536 : needed;
    /* On failure the old block stays valid and still belongs to context->data, so whoever ends the
       load frees it. */
    guchar* data = g_try_realloc(context->data, capacity);
    if (data == NULL) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                  "not enough memory to hold %" G_GSIZE_FORMAT " bytes of the file", needed);
      return FALSE;
    }
    context->data = data;
    context->capacity = capacity;
  }
  memcpy(context->data + context->size, bytes, count);
  context->size = needed;
  return TRUE;
}

static GdkPixbuf* pcx_load(FILE* file, GError** error) {
  LoadContext context = {0};
  guchar chunk[16384];
  size_t got;
  gboolean ok = TRUE;
  while (ok && (got = fread(chunk, 1, sizeof chunk, file)) > 0)
    ok = append_bytes(&context, chunk, got, error);
  if (ok && ferror(file)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "the file could not be read");
    ok = FALSE;
  }
  GdkPixbuf* pixbuf = ok ? import_bytes(context.data, context.size, NULL, error) : NULL;
  g_free(context.data);
  return pixbuf;
}

static gpointer pcx_begin_load(GdkPixbufModuleSizeFunc size_func,
                               GdkPixbufModulePreparedFunc prepared_func,
                               GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                               GError** error) {
  (void)error;
  /* Zeroed, so the first append starts from an empty buffer. g_new0 aborts rather than return
     NULL, which leaves no failure to report. */
  LoadContext* context = g_new0(LoadContext, 1);
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  return context;
}

/* Fails only for lack of memory or address space; bad picture data shows up in pcx_stop_load. */
static gboolean pcx_load_increment(gpointer data, const guchar* bytes, guint count,
                                   GError** error) {
  return append_bytes(data, bytes, count, error);
}

static gboolean pcx_stop_load(gpointer data, GError** error) {
  LoadContext* context = data;
  GError* failure = NULL;
  GdkPixbuf* pixbuf = import_bytes(context->data, context->size, context, &failure);
  /* No picture and no error: a size of 0 asked for nothing more, the caller is about
   * to close. */
  gboolean ok = failure == NULL;
  if (failure != NULL) g_propagate_error(error, failure);
  if (pixbuf != NULL) {
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    if (context->prepared_func) context->prepared_func(pixbuf, NULL, context->user_data);
    if (context->updated_func)
      context->updated_func(pixbuf, 0, 0, width, height, context->user_data);
    g_object_unref(pixbuf);
  }
  g_free(context->data);
  g_free(context);
  return ok;
}

/* A hex escape runs on through every hex digit, so the x after one ends it; a letter from a to f
   there would become part of the byte. */
static GdkPixbufModulePattern signature[] = {
    /* PCX: the maker byte 10, a version the filter knows, run-length or stored
     * bytes ('x' in the prefix stands for a byte the mask makes zero). */
    {"\x0a\x05\x01", NULL, 100},
    {"\x0a\x04\x01", NULL, 100},
    {"\x0a\x03\x01", NULL, 100},
    {"\x0a\x02\x01", NULL, 100},
    {"\x0ax\x01", " z ", 100},
    {"\x0a\x05x", "  z", 100},
    {"\x0a\x04x", "  z", 100},
    {"\x0a\x03x", "  z", 100},
    {"\x0a\x02x", "  z", 100},
    {"\x0axx", " zz", 100},
    /* DCX: the key 0x3ADE68B1, little-endian. */
    {"\xb1\x68\xde\x3a", NULL, 100},
    {NULL, NULL, 0}};

static gchar* mime_types[] = {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx", NULL};
static gchar* extensions[] = {"pcx", "dcx", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = pcx_load;
  module->begin_load = pcx_begin_load;
  module->load_increment = pcx_load_increment;
  module->stop_load = pcx_stop_load;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = "pcx";
  info->signature = signature;
  info->description = "PCX and DCX pictures";
  info->mime_types = mime_types;
  info->extensions = extensions;
  /* Allows loads in several threads at once: each has its own context, and the shared filter
     handle is set under filter_lock. */
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "other";
}

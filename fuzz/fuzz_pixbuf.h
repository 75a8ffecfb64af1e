// What the pixbuf target shares: the GdkPixbuf loader's functions as GdkPixbuf finds
// them, a load through its incremental interface in chunks, and the checks of what it
// hands its caller.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pcxhost.h>

#include <cstdlib>

#include "fuzz_input.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace fuzz {

// A load's caller: it may ask for no pixels (a size of 0, as a caller about to close
// does); the pixbuf it is given must be the size it was told, and be updated whole.
struct PixbufCaller {
  bool cancel = false;
  int width = -1, height = -1;
  bool prepared = false;

  static void Size(gint* width, gint* height, gpointer self) {
    auto* caller = static_cast<PixbufCaller*>(self);
    caller->width = *width;
    caller->height = *height;
    if (caller->cancel) *width = *height = 0;
  }
  static void Prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer self) {
    auto* caller = static_cast<PixbufCaller*>(self);
    if (caller->cancel || gdk_pixbuf_get_width(pixbuf) != caller->width ||
        gdk_pixbuf_get_height(pixbuf) != caller->height)
      Fail("prepared pixbuf", gdk_pixbuf_get_width(pixbuf));
    caller->prepared = true;
  }
  static void Updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer self) {
    auto* caller = static_cast<PixbufCaller*>(self);
    if (!caller->prepared || x != 0 || y != 0 || width != gdk_pixbuf_get_width(pixbuf) ||
        height != gdk_pixbuf_get_height(pixbuf))
      Fail("updated area", width);
  }
};

// The loader, its module found as the tests find it. It opens the filter and sets up
// its working block on its first load, kept for the process: a picture of one pixel
// is loaded first (one bit, version 2), so that what each input leaves alive can be
// counted.
inline const GdkPixbufModule& Loader() {
  static GdkPixbufModule module = [] {
    setenv("PCXFILTER_MODULE", PCX_MODULE_PATH, 1);
    GdkPixbufModule m{};
    fill_vtable(&m);
    uint8_t pixel[130] = {10, 2, 1, 1};
    pixel[65] = 1;
    pixel[66] = 2;
    gpointer context = m.begin_load(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!m.load_increment(context, pixel, sizeof pixel, nullptr) || !m.stop_load(context, nullptr))
      Fail("a picture of one pixel", 0);
    return m;
  }();
  return module;
}

// Loads `file` incrementally, in chunks of the squares of the sizes in `chunks` in
// turn (a size of 0 is a call with no bytes, then one of a byte); true when the
// loader made a pixbuf. A load that fails says why.
inline bool LoadInChunks(const GdkPixbufModule& loader, const Input& file, const Input& chunks,
                         PixbufCaller* caller) {
  GError* error = nullptr;
  gpointer context = loader.begin_load(PixbufCaller::Size, PixbufCaller::Prepared,
                                       PixbufCaller::Updated, caller, &error);
  if (!context) Fail("begin_load", 0);
  bool ok = true;
  for (size_t done = 0, next = 0; ok && done < file.size; ++next) {
    size_t count = chunks.size ? chunks.data[next % chunks.size] : file.size;
    if (count == 0) ok = loader.load_increment(context, file.data + done, 0, &error);
    count = std::min(std::max<size_t>(count * count, 1), file.size - done);
    ok = ok && loader.load_increment(context, file.data + done, static_cast<guint>(count), &error);
    done += count;
  }
  ok = loader.stop_load(context, ok ? &error : nullptr) && ok;
  if (!ok && !error) Fail("a failed load without its error", 0);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace fuzz

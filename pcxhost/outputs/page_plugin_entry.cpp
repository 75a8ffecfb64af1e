/*
 * Makes the PageSet, turning bad_alloc into NULL at the C boundary.
 */
#include <new>

#include "page_plugin.h"
#include "page_set.h"

extern "C" PageWriter* pcx_pages_new(int pdf, int level) {
  try {
    return new PageSet(pdf != 0, level);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

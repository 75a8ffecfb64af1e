// The TIFF and PDF writers (libtiff, qpdf and what they link: gnutls, ...) are a
// plug-in beside the filter module, libpcxpages.so, opened by the host library on
// the first page set it makes, so that a process that never writes one never maps
// them. Host and plug-in come from one build: the plug-in's one export makes a
// writer, whose virtual calls cross into it.
#pragma once

#include <memory>
#include <string>

#include "page_writer.h"

extern "C" {
// A new page writer for a PDF (`pdf` nonzero) or TIFF file; NULL when out of memory.
PageWriter* pcx_pages_new(int pdf, int level);
}

// Opens the plug-in once (PCXFILTER_PAGES names it, else it is found where the
// filter module is) and makes a writer; none with `error` when it cannot be loaded.
std::unique_ptr<PageWriter> NewPageWriter(bool pdf, int level, std::string* error);

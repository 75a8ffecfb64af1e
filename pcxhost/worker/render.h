// A worker's plays of metafiles for the host library: of pictures it imported, and of
// metafiles from elsewhere, so that the host's process never plays one.
#pragma once

#include "protocol.h"

namespace worker {

// Loads the records of `metafileFd` (a sealed memfd), plays them as asked and sends
// the Rendered reply with the raster. False when the host is gone.
bool Render(const RenderRequest& request, int metafileFd);

}  // namespace worker

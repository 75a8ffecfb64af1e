#include "render.h"

#include <sys/mman.h>
#include <unistd.h>
#include <winhost.h>

#include "memfd.h"
#include "pcxhost.h"
#include "play.h"
#include "sandbox.h"

namespace worker {

namespace {

// The records loaded last, kept for the next play of the same picture (the load that
// checks a metafile from elsewhere is followed by its plays): a sealed memfd never
// changes, and the host names each one once.
struct Loaded {
  uint64_t records = 0;
  HMETAFILE metafile = 0;
} g_loaded;

HMETAFILE Load(const RenderRequest& r, int metafileFd) {
  if (g_loaded.metafile && g_loaded.records == r.records) return g_loaded.metafile;
  if (g_loaded.metafile) DeleteMetaFile(g_loaded.metafile);
  g_loaded = {};
  const std::span<const BYTE> records = MapSealed(metafileFd, r.metafileSize);
  if (records.empty()) return 0;
  // Loaded outside the budget of global memory, as the host's process loads them,
  // where the address-space limit still holds.
  SetMemoryBudget(0);
  g_loaded = {r.records, LoadMetaFile(records)};
  munmap(const_cast<BYTE*>(records.data()), records.size());
  return g_loaded.metafile;
}

}  // namespace

bool Render(const RenderRequest& r, int metafileFd) {
  RenderReply reply;
  const HMETAFILE metafile = Load(r, metafileFd);
  SetMemoryBudget(r.memoryBudget);
  reply.loaded = metafile != 0;
  Raster raster;
  if (metafile && !r.loadOnly) {
    const RECT bounds{static_cast<SHORT>(r.left), static_cast<SHORT>(r.top),
                      static_cast<SHORT>(r.right), static_cast<SHORT>(r.bottom)};
    reply.status = RenderMetaFile(metafile, bounds, r.mapped, r.width, r.height, r.maxPixels,
                                  r.budget, &raster, &reply.error);
    reply.width = static_cast<uint32_t>(raster.width);
    reply.height = static_cast<uint32_t>(raster.height);
    reply.stride = static_cast<uint32_t>(raster.stride);
  }
  reply.refused = TakeRefusedCall();
  Writer rendered(Message::Rendered);
  Write(rendered, reply);
  const size_t size = static_cast<size_t>(raster.stride) * static_cast<size_t>(raster.height);
  const bool sent =
      Send(kSocketFd, rendered) && (!raster.bits || SendBytes(kSocketFd, {raster.bits, size}));
  ReleaseRaster(&raster);
  return sent;
}

}  // namespace worker

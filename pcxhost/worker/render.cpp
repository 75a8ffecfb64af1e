#include "render.h"

#include <sys/mman.h>
#include <unistd.h>
#include <winhost.h>

#include <cstring>

#include "memfd.h"
#include "pcxhost.h"
#include "play.h"
#include "sandbox.h"

namespace worker {

bool Render(const RenderRequest& r, int metafileFd) {
  RenderReply reply;
  const std::span<const BYTE> records = MapSealed(metafileFd, r.metafileSize);
  // Loaded outside the budget of global memory, as the host's process loads them,
  // where the address-space limit still holds.
  SetMemoryBudget(0);
  const HMETAFILE metafile = records.empty() ? 0 : LoadMetaFile(records);
  if (!records.empty()) munmap(const_cast<BYTE*>(records.data()), records.size());
  SetMemoryBudget(r.memoryBudget);
  reply.loaded = metafile != 0;
  int rasterFd = -1;
  if (metafile && !r.loadOnly) {
    Raster raster;
    const RECT bounds{static_cast<SHORT>(r.left), static_cast<SHORT>(r.top),
                      static_cast<SHORT>(r.right), static_cast<SHORT>(r.bottom)};
    reply.status = RenderMetaFile(metafile, bounds, r.mapped, r.width, r.height, r.maxPixels,
                                  r.budget, &raster, &reply.error);
    if (reply.status == PCX_OK) {
      const size_t size = static_cast<size_t>(raster.stride) * static_cast<size_t>(raster.height);
      rasterFd = SealedMemfd("pcxfilter-raster", size,
                             [&](BYTE* out) { std::memcpy(out, raster.bits, size); });
      reply.width = static_cast<uint32_t>(raster.width);
      reply.height = static_cast<uint32_t>(raster.height);
      reply.stride = static_cast<uint32_t>(raster.stride);
      if (rasterFd < 0) {
        reply.status = PCX_ERR_NOMEM;
        reply.error = "not enough memory for the picture's pixels";
      }
    }
    ReleaseRaster(&raster);
  }
  if (metafile) DeleteMetaFile(metafile);
  reply.refused = TakeRefusedCall();
  Writer rendered(Message::Rendered);
  Write(rendered, reply);
  const bool sent = rasterFd >= 0 ? Send(kSocketFd, rendered, std::span<const int>(&rasterFd, 1))
                                  : Send(kSocketFd, rendered);
  if (rasterFd >= 0) close(rasterFd);
  return sent;
}

}  // namespace worker

// Plays in workers: a picture without a platform metafile (imported in a worker, or
// made from a metafile with isolation on) is played by a worker that loads no filter
// module, from a sealed memfd of its records, so that the host's process never plays
// a metafile.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "api.h"
#include "import_limits.h"
#include "memfd.h"
#include "metafile_records.h"
#include "outputs.h"
#include "pool.h"

namespace {

worker::RenderRequest RequestFor(const pcx_picture& p, const pcx_options& o) {
  worker::RenderRequest r;
  r.records = p.memfdName;
  r.left = p.bounds.left;
  r.top = p.bounds.top;
  r.right = p.bounds.right;
  r.bottom = p.bounds.bottom;
  r.mapped = p.mapped;
  r.maxPixels = o.maxPixels;
  r.budget = PlayBudget(o);
  r.memoryBudget = MemoryBudget(o.memoryBudget, o.maxPixels);
  r.metafileSize = p.metafileSize;
  return r;
}

// One play on a worker that plays; once more on a new one when the first never heard it.
int Ask(const pcx_picture& p, const worker::RenderRequest& request, worker::RenderReply* reply,
        std::unique_ptr<uint8_t[]>* raster) {
  std::optional<WorkerLease> lease;
  std::string error;
  int status = kNotSent;
  for (int tries = 0; status == kNotSent && tries < 2; ++tries) {
    lease.emplace();
    if (int leased = LeaseWorker(kPlayingWorker, &*lease, &error, tries > 0))
      return Fail(leased, error);
    status = RunRender(*lease, request, p.memfd, reply, raster, &error);
  }
  if (status == kNotSent) status = PCX_ERR_WORKER;
  if (status) return Fail(status, error);
  if (!reply->refused.empty()) {
    lease->End(true);
    raster->reset();
    return Fail(PCX_ERR_WORKER, "the play tried a call the sandbox refuses: " + reply->refused);
  }
  return PCX_OK;
}

// The picture's bytes in a sealed memfd, made on its first play, and its name.
bool EnsureMemfd(pcx_picture& p) {
  static std::atomic<uint64_t> named{0};
  if (p.memfd >= 0) return true;
  p.memfd = worker::SealedMemfd("pcxfilter-metafile", p.metafileSize, [&](BYTE* out) {
    std::memcpy(out, p.workerBytes.get(), p.metafileSize);
  });
  p.memfdName = ++named;
  return p.memfd >= 0;
}

}  // namespace

int ShareRecords(pcx_picture* p, std::span<const BYTE> records, const pcx_options& o) {
  p->workerBytes.reset(new (std::nothrow) BYTE[records.size()]);
  if (!p->workerBytes) return Fail(PCX_ERR_NOMEM, "not enough memory for the metafile's bytes");
  std::memcpy(p->workerBytes.get(), records.data(), records.size());
  // The size word as the records were cut, as a platform metafile of them has it.
  StoreLong(p->workerBytes.get() + 6, static_cast<DWORD>(records.size() / 2));
  p->metafileSize = records.size();
  if (!EnsureMemfd(*p)) return Fail(PCX_ERR_NOMEM, "not enough memory for the metafile's bytes");
  worker::RenderRequest request = RequestFor(*p, o);
  request.loadOnly = true;
  worker::RenderReply reply;
  std::unique_ptr<uint8_t[]> raster;
  if (int status = Ask(*p, request, &reply, &raster)) return status;
  if (!reply.loaded) return Fail(PCX_ERR_METAFILE, "not a Windows metafile");
  return PCX_OK;
}

int PlayInWorker(pcx_picture& p, int width, int height, const pcx_options& o, Rendering* r) {
  if (!EnsureMemfd(p)) return Fail(PCX_ERR_NOMEM, "not enough memory to play the picture");
  worker::RenderRequest request = RequestFor(p, o);
  request.width = width;
  request.height = height;
  worker::RenderReply reply;
  if (int status = Ask(p, request, &reply, &r->received)) return status;
  if (!reply.loaded) return Fail(PCX_ERR_NOMEM, "not enough memory to play the picture");
  r->status = reply.status;
  r->error = reply.error;
  if (reply.status != PCX_OK) return PCX_OK;
  r->raster.bits = r->received.get();
  r->raster.width = static_cast<int>(reply.width);
  r->raster.height = static_cast<int>(reply.height);
  r->raster.stride = static_cast<int>(reply.stride);
  return PCX_OK;
}

void ReleaseRendering(Rendering* r) {
  ReleaseRaster(&r->raster);
  r->received.reset();
}

/*
 * Presents one span of memory as a file with a single handle and a single position. SetHostIOBytes
 * comes before the filter's HIO_OPEN; reads and seeks then keep the position between 0 and the
 * size, and HIO_CLOSE allows another open. The state is shared by the whole process, so one input
 * is served at a time.
 */
#include "hostio.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "events.h"
#include "filter/protocol.h"

namespace {

constexpr WORD kHandle = 1;

std::span<const BYTE> g_bytes;
size_t g_position = 0;
bool g_open = false;
// Not cleared by SetHostIOBytes or a new open; ResetHostIOEnd has to be called before each import
// that asks for it.
bool g_reachedEnd = false;

// A position as the procedure's 32-bit result: -1 means failure, so a position
// that does not fit is reported as the largest one that does.
LONG PositionResult(size_t position) {
  return static_cast<LONG>(std::min<size_t>(position, INT32_MAX));
}

LONG Serve(WORD handle, WORD op, LONG value, void* buffer) {
  if (op == HIO_OPEN) {
    if (g_open) return -1;
    g_open = true;
    g_position = 0;
    return kHandle;
  }
  if (!g_open || handle != kHandle) return -1;
  switch (op) {
    case HIO_READ: {
      if (value < 0 || !buffer) return -1;
      // The position never passes the size, so the subtraction cannot wrap. With 10 bytes and
      // position 8, a request for 5 gives 2.
      size_t n = std::min<size_t>(static_cast<size_t>(value), g_bytes.size() - g_position);
      if (n > 0) std::memcpy(buffer, g_bytes.data() + g_position, n);
      // A shortened read does not count as the end, nor does a request for 0 bytes.
      if (n == 0 && value > 0) g_reachedEnd = true;
      g_position += n;
      return static_cast<LONG>(n);
    }
    case HIO_SEEK_SET:
      if (value < 0 || static_cast<size_t>(value) > g_bytes.size()) return -1;
      g_position = static_cast<size_t>(value);
      return PositionResult(g_position);
    case HIO_SEEK_END:
      // Widened before the sign changes, because the negative of INT32_MIN does not fit in 32
      // bits. With 10 bytes, -4 leads to position 6.
      if (value > 0 || static_cast<size_t>(-static_cast<int64_t>(value)) > g_bytes.size())
        return -1;
      g_position = g_bytes.size() - static_cast<size_t>(-static_cast<int64_t>(value));
      return PositionResult(g_position);
    case HIO_CLOSE:
      g_open = false;
      return 0;
    default:
      return -1;
  }
}

}  // namespace

void SetHostIOBytes(std::span<const BYTE> bytes) {
  g_bytes = bytes;
  g_position = 0;
  g_open = false;
}

bool HostIOReachedEnd() {
  return g_reachedEnd;
}

void ResetHostIOEnd() {
  g_reachedEnd = false;
}

LONG HostIOProcedure(WORD handle, WORD op, LONG value, void* buffer) {
  LONG result = Serve(handle, op, value, buffer);
  TraceIO(op, handle, value, result);
  return result;
}

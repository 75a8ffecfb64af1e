// What the host library and a worker say to each other over their socket pair (one
// datagram a message, descriptors beside it):
//   worker -> host  Ready      once at start: whether the module loaded and the sandbox
//                              holds, why not, and the module's version texts
//   host -> worker  Import     an import (or only the block's set-up): its record, the
//                              input's descriptor or, for bytes in memory, the bytes
//                              themselves behind it; the terminal's when it has one
//   worker -> host  Progress   the bar's position; the host answers with ProgressAnswer
//   worker -> host  Trace      a trace line
//   worker -> host  Box        a message box for the caller's callback; answered by BoxAnswer
//   worker -> host  Done       the result: the picture's facts, and behind it the
//                              metafile's bytes
//   host -> worker  Render     a play of a metafile: where it lies, the size and the
//                              limits, and a sealed memfd of its records
//   worker -> host  Rendered   the play's result, and behind it the raster's bytes
// Bytes go as datagrams of raw bytes right after the message that gives their count:
// copied through the socket they cost a tenth of a new memfd's pages at every size a
// picture has, and the receiver holds its own copy that the sender cannot change.
// Every reader checks each field against what is left, so a damaged message is refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine.h"

namespace worker {

// The worker's descriptors: the socket it is started with, and where it puts the
// terminal of an import that has one.
constexpr int kSocketFd = 3;
constexpr int kTerminalFd = 4;
// The largest message: every record and text is far smaller.
constexpr size_t kMaxMessage = 65536;

enum class Message : uint8_t {
  Ready = 1,
  Import,
  Progress,
  ProgressAnswer,
  Trace,
  Box,
  BoxAnswer,
  Done,
  Render,
  Rendered,
};

class Writer {
 public:
  explicit Writer(Message type) { bytes_.push_back(static_cast<uint8_t>(type)); }
  Writer& U8(uint8_t value);
  Writer& U32(uint32_t value);
  Writer& U64(uint64_t value);
  Writer& F64(double value);
  Writer& Text(const std::string& text);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Message type();
  uint8_t U8();
  uint32_t U32();
  uint64_t U64();
  double F64();
  std::string Text();
  // Whether every field read was there and nothing is left over.
  bool Complete() const { return ok_ && at_ == bytes_.size(); }
  bool ok() const { return ok_; }

 private:
  bool Take(void* out, size_t size);

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The largest datagram of bytes.
constexpr size_t kMaxChunk = 131072;

// Sends one message with up to four descriptors. False when the peer is gone.
bool Send(int socket, const Writer& message, std::span<const int> fds = {});
// Receives one message and the descriptors that came with it (close-on-exec, the
// caller's to close). False at the end of the stream or on a failure.
bool Receive(int socket, std::vector<uint8_t>* bytes, std::vector<int>* fds);

// Sends the bytes as datagrams of at most kMaxChunk, each when `ready` says so (it
// returns false to give up). False when the peer is gone or `ready` gave up.
bool SendBytes(
    int socket, std::span<const uint8_t> bytes,
    const std::function<bool()>& ready = [] { return true; });
// Receives datagrams of bytes until `out` is full, each when `ready` says so (it
// returns false to give up). False when the peer is gone, sent more than `out` holds,
// or `ready` gave up.
bool ReceiveBytes(
    int socket, std::span<uint8_t> out, const std::function<bool()>& ready = [] { return true; });

constexpr int kPrefsCancelled = 2;

// The module's facts, as the Ready message carries them after its status.
void Write(Writer& out, const ModuleFacts& facts);
void Read(Reader& in, ModuleFacts* facts);

// An import as the host asks it.
struct ImportRequest {
  bool prepareOnly = false;  // set up the block (and its dialog) and import nothing
  int reduce = 1;
  bool invert = false;
  bool interactivePrefs = false;
  bool hostIO = false;  // the filter reads through the host's I/O procedure
  int screenDepth = 24;
  double timeout = 0;
  uint64_t memoryBudget = 0;
  bool progress = false;  // the caller has callbacks of these kinds
  bool trace = false;
  bool messageBox = false;
  bool terminal = false;     // a terminal's descriptor follows the input's
  bool inlineInput = false;  // the `size` bytes host I/O serves follow the request
  std::string name;          // the file the filter opens, or the name host I/O serves
  uint64_t offset = 0;       // the bytes host I/O serves, in the input's descriptor
  uint64_t size = 0;
  // The host's fault injection of this import (fault_injection.h), "" when none.
  std::string failAllocation;
  std::string failLock;
};
void Write(Writer& out, const ImportRequest& request);
bool Read(Reader& in, ImportRequest* request);

// What an import gave; the picture's `metafileSize` bytes follow it.
struct ImportReply {
  int status = 0;  // of setting up the block: PCX_OK, or the failure with `error`
  std::string error;
  int code = 0;  // the filter's result
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t unitsPerInch = 0;
  bool timedOut = false;
  bool endsEarly = false;
  bool cancelled = false;
  int chosenInvert = -1;   // the preferences dialog's inversion: -1 not asked, 0, 1,
                           // or kPrefsCancelled
  uint64_t bytesRead = 0;  // of the bytes host I/O served
  std::string refused;     // a call the sandbox refused, by name
  uint64_t metafileSize = 0;
};
void Write(Writer& out, const ImportReply& reply);
bool Read(Reader& in, ImportReply* reply);

// A play as the host asks it (RenderMetaFile of play.h); the records, metafileSize
// bytes, are in the memfd that comes with it, which `records` names among the host's
// (never 0; the worker keeps the records it loaded last by that name). `loadOnly`
// only loads them: the answer says whether the platform takes them as a metafile.
struct RenderRequest {
  uint64_t records = 0;
  bool loadOnly = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool mapped = false;
  int32_t width = 0, height = 0;
  uint64_t maxPixels = 0;
  uint32_t budget = 0;
  uint64_t memoryBudget = 0;
  uint64_t metafileSize = 0;
};
void Write(Writer& out, const RenderRequest& request);
bool Read(Reader& in, RenderRequest* request);

// What a play gave; the raster's rows (blue, green, red; `stride` bytes apart, stride
// x height bytes) follow it when `status` is PCX_OK and a size was asked.
struct RenderReply {
  bool loaded = false;  // the platform took the records as a metafile
  int status = 0;       // of the play: PCX_OK, or RenderMetaFile's failure with `error`
  std::string error;
  uint32_t width = 0, height = 0, stride = 0;
  std::string refused;  // a call the sandbox refused, by name
};
void Write(Writer& out, const RenderReply& reply);
bool Read(Reader& in, RenderReply* reply);

}  // namespace worker

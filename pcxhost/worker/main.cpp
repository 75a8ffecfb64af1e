// pcxfilter-worker: runs the imports of one filter module for the host library, one
// at a time, behind the sandbox, and plays metafiles. Started by the library with the
// module's path (or "" for a worker that only plays) and its end of a socket pair on
// descriptor 3; ends when the host closes it, or after a while without a request.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api.h"
#include "engine.h"
#include "fault_injection.h"
#include "protocol.h"
#include "render.h"
#include "sandbox.h"

namespace {

using namespace worker;

// How long an idle worker waits for its next request; the host stops lending it sooner.
constexpr int kIdleMilliseconds = 30'000;
// After this long without a request the worker gives its free heap back.
constexpr int kTrimMilliseconds = 1'000;
// The free heap kept between imports and the size of the blocks the heap serves: a
// worker that gives its pages back after every import faults them in again in the
// next, which costs small imports a third of their time. Never more than a small
// share of the import's memory budget.
constexpr uint64_t kKeptHeap = uint64_t{64} << 20;
constexpr uint64_t kHeapBlock = uint64_t{32} << 20;
// /dev/null, kept on kTerminalFd between the imports that have a terminal, so that
// no descriptor received takes that number.
int g_placeholder = -1;

// Where messages are received, made once: a new buffer for each costs its pages again.
std::vector<uint8_t> g_inbox;

[[noreturn]] void HostGone() {
  _exit(0);
}

// The answer to a question sent to the host, of the type `expected`.
Reader Ask(const Writer& question, Message expected) {
  std::vector<int> fds;
  if (!Send(kSocketFd, question) || !Receive(kSocketFd, &g_inbox, &fds)) HostGone();
  for (int fd : fds) close(fd);
  Reader answer(g_inbox);
  if (answer.type() != expected) HostGone();
  return answer;
}

int AskProgress(void*, int percent) {
  Writer question(Message::Progress);
  question.U32(static_cast<uint32_t>(percent));
  return Ask(question, Message::ProgressAnswer).U8();
}

void SendTrace(void*, const char* line) {
  Writer message(Message::Trace);
  message.Text(line);
  if (!Send(kSocketFd, message)) HostGone();
}

int AskBox(void*, const char* text, const char* caption, unsigned type) {
  Writer question(Message::Box);
  question.Text(text).U8(caption != nullptr).Text(caption ? caption : "").U32(type);
  return static_cast<int>(Ask(question, Message::BoxAnswer).U32());
}

// The options of the import asked, with the caller's callbacks as messages.
pcx_options OptionsOf(const ImportRequest& r) {
  pcx_options o;
  o.reduce = r.reduce;
  o.invert = r.invert;
  o.interactivePrefs = r.interactivePrefs;
  o.screenDepth = r.screenDepth;
  o.hostIO = r.hostIO;
  o.terminalFd = r.terminal ? kTerminalFd : -1;
  o.timeout = r.timeout;
  if (r.progress) o.progress = AskProgress;
  if (r.trace) o.trace = SendTrace;
  if (r.messageBox) o.messageBox = AskBox;
  return o;
}

// The bytes that host I/O serves: those that followed the request, or read from the
// input's descriptor. Empty when they cannot be had.
struct InputBytes {
  std::unique_ptr<BYTE[]> storage;
  std::span<const BYTE> bytes;
};

// The request's bytes from the socket; false when the host is gone.
bool ReceiveInput(const ImportRequest& r, InputBytes* in) {
  const size_t size = static_cast<size_t>(r.size);
  in->storage.reset(new (std::nothrow) BYTE[std::max<size_t>(size, 1)]);
  if (in->storage) {
    in->bytes = {in->storage.get(), size};
    return ReceiveBytes(kSocketFd, {in->storage.get(), size});
  }
  // Without room the bytes are still taken off the socket, to keep it in step.
  static BYTE scratch[kMaxChunk];
  for (size_t left = size; left > 0; left -= std::min(kMaxChunk, left))
    if (!ReceiveBytes(kSocketFd, {scratch, std::min(kMaxChunk, left)})) return false;
  return true;
}

void ReadInput(int fd, const ImportRequest& r, InputBytes* in) {
  const size_t size = static_cast<size_t>(r.size);
  in->storage.reset(new (std::nothrow) BYTE[std::max<size_t>(size, 1)]);
  if (!in->storage) return;
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, in->storage.get() + got, size - got, static_cast<off_t>(r.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  in->bytes = {in->storage.get(), got};
}

void KeepHeapFor(uint64_t memoryBudget) {
  const uint64_t share = memoryBudget == 0 ? UINT64_MAX : memoryBudget / 8;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min(kKeptHeap, share)));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min(kHeapBlock, share)));
}

void Import(EngineFilter& filter, const ImportRequest& r, int inputFd, InputBytes& input) {
  ImportReply reply;
  KeepHeapFor(r.memoryBudget);
  SetFaultVariable(kFailAllocation, r.failAllocation);
  SetFaultVariable(kFailLock, r.failLock);
  SetMemoryBudget(r.memoryBudget);
  const pcx_options options = OptionsOf(r);
  reply.status = PrepareEngine(filter, options, r.hostIO, &reply.error);
  if (r.interactivePrefs && reply.status == PCX_OK)
    reply.chosenInvert = filter.chosenInvert ? *filter.chosenInvert : kPrefsCancelled;
  HMETAFILE picture = 0;
  if (reply.status == PCX_OK && !r.prepareOnly && filter.blockHostIO && !r.inlineInput)
    ReadInput(inputFd, r, &input);
  if (reply.status == PCX_OK && !r.prepareOnly && filter.blockHostIO && !input.storage) {
    reply.status = PCX_ERR_NOMEM;
    reply.error = "not enough memory for the input's " + std::to_string(r.size) + " bytes";
  }
  if (reply.status == PCX_OK && !r.prepareOnly) {
    reply.bytesRead = input.bytes.size();
    Win16SetGivenFile(r.name.c_str(), inputFd);
    ImportOutcome outcome = ImportWithEvents(filter, options, r.name, input.bytes);
    Win16SetGivenFile(nullptr, -1);
    reply.code = outcome.result.code;
    reply.timedOut = outcome.timedOut;
    reply.endsEarly = outcome.endsEarly;
    reply.cancelled = outcome.cancelled;
    const PictInfo& pict = outcome.result.pict;
    reply.left = pict.bounds.left;
    reply.top = pict.bounds.top;
    reply.right = pict.bounds.right;
    reply.bottom = pict.bounds.bottom;
    reply.unitsPerInch = pict.unitsPerInch;
    if (pict.hMetaFile && reply.code == 0) {
      picture = pict.hMetaFile;
      reply.metafileSize = Win16GetMetaFileSize(picture);
    } else if (pict.hMetaFile) {
      DeleteMetaFile(pict.hMetaFile);
    }
  }
  ReleaseDisplay();
  reply.refused = TakeRefusedCall();
  Writer done(Message::Done);
  Write(done, reply);
  const bool sent =
      Send(kSocketFd, done) &&
      (!picture || SendBytes(kSocketFd, {Win16GetMetaFileData(picture), reply.metafileSize}));
  if (picture) DeleteMetaFile(picture);
  if (!sent) HostGone();
}

// poll's answer for the socket within `milliseconds`.
int WaitForRequest(int milliseconds) {
  pollfd ready{kSocketFd, POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, milliseconds);
  } while (polled < 0 && errno == EINTR);
  return polled;
}

// One request: an import's record, the input's descriptor, the terminal's; or a play's
// record and the metafile's descriptor. Imports only where a module is loaded.
bool Serve(EngineFilter& filter, bool imports) {
  int polled = WaitForRequest(kTrimMilliseconds);
  if (polled == 0) {
    malloc_trim(0);
    polled = WaitForRequest(kIdleMilliseconds - kTrimMilliseconds);
  }
  if (polled <= 0) return false;
  std::vector<int> fds;
  if (!Receive(kSocketFd, &g_inbox, &fds)) return false;
  Reader in(g_inbox);
  const Message type = in.type();
  if (type == Message::Render) {
    RenderRequest render;
    const bool served = Read(in, &render) && fds.size() == 1 && Render(render, fds[0]);
    for (int fd : fds) close(fd);
    return served;
  }
  ImportRequest request;
  const bool valid = imports && type == Message::Import && Read(in, &request) &&
                     fds.size() == (request.prepareOnly || request.inlineInput ? 0u : 1u) +
                                       (request.terminal ? 1u : 0u);
  InputBytes input;
  if (valid && request.inlineInput && !ReceiveInput(request, &input)) HostGone();
  if (valid && request.terminal) {
    dup2(fds.back(), kTerminalFd);
    close(fds.back());
    fds.pop_back();
  }
  if (valid) Import(filter, request, fds.empty() ? -1 : fds[0], input);
  for (int fd : fds) close(fd);
  if (valid && request.terminal) dup2(g_placeholder, kTerminalFd);
  return valid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || fcntl(kSocketFd, F_GETFD) < 0) {
    static const char kUsage[] = "pcxfilter-worker: started by the pcxfilter library only\n";
    if (write(STDERR_FILENO, kUsage, sizeof kUsage - 1) < 0) return 2;
    return 2;
  }
  close_range(kSocketFd + 1, ~0U, 0);
  g_placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (g_placeholder < 0 || dup2(g_placeholder, kTerminalFd) < 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  EngineFilter filter;
  std::string error;
  const bool imports = argv[1][0] != '\0';
  const bool loaded = !imports || LoadFilter(argv[1], &filter.module, &error);
  // The first trim starts the C library's heap where it is not malloc's (builds with
  // a sanitizer's allocator), and a heap's start asks for random bytes, which the
  // sandbox refuses.
  malloc_trim(0);
  const bool walled = loaded && EnterSandbox({kSocketFd, kTerminalFd}, &error);
  Writer ready(Message::Ready);
  ready.U8(loaded).U8(walled).Text(error);
  Write(ready, walled && imports ? ReadModuleFacts(filter.module.instance) : ModuleFacts{});
  if (Send(kSocketFd, ready) && walled) {
    while (Serve(filter, imports)) {
    }
  }
  // What runs at exit (the sanitizers' leak check starts a thread) is not for the sandbox.
  _exit(0);
}

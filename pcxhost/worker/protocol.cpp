/*
 * Carries the messages between host and worker over a socket. A Writer gathers plain fields into
 * one buffer, which Send passes on as a single message, with descriptors beside it if given;
 * Receive takes it in, and a Reader hands the fields back in the same order. Bulk data goes
 * outside the messages, in chunks through SendBytes and ReceiveBytes. The fields carry no tags, so
 * each Write and its Read must list the same fields, in the same order and widths.
 */
#include "protocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace worker {

namespace {

// Sizes the control buffers on both sides: Send refuses more descriptors, and Receive has no room
// for more.
constexpr size_t kMaxFds = 4;

template <typename T>
void Append(std::vector<uint8_t>& bytes, const T& value) {
  // The bytes go out in the machine's own order and without padding between fields, which suits
  // two processes on one machine.
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

}  // namespace

Writer& Writer::U8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

Writer& Writer::U32(uint32_t value) {
  Append(bytes_, value);
  return *this;
}

Writer& Writer::U64(uint64_t value) {
  Append(bytes_, value);
  return *this;
}

Writer& Writer::F64(double value) {
  Append(bytes_, value);
  return *this;
}

Writer& Writer::Text(const std::string& text) {
  // A longer text is cut, not refused. Several long ones can still add up to more than
  // kMaxMessage, and then Send fails.
  const size_t size = std::min(text.size(), kMaxMessage / 4);
  U32(static_cast<uint32_t>(size));
  bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
  return *this;
}

bool Reader::Take(void* out, size_t size) {
  // A failed read is final and yields zeros, so callers can read a whole record and check once at
  // the end. With 3 bytes left, U32 gives 0, and a U8 after it gives 0 as well. The subtraction
  // cannot wrap, because `at_` moves only past bytes that were there.
  if (!ok_ || bytes_.size() - at_ < size) {
    ok_ = false;
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, bytes_.data() + at_, size);
  at_ += size;
  return true;
}

Message Reader::type() {
  // This consumes the message's first byte, so it is called once, before the fields.
  return static_cast<Message>(U8());
}

uint8_t Reader::U8() {
  uint8_t value;
  Take(&value, sizeof value);
  return value;
}

uint32_t Reader::U32() {
  uint32_t value;
  Take(&value, sizeof value);
  return value;
}

uint64_t Reader::U64() {
  uint64_t value;
  Take(&value, sizeof value);
  return value;
}

double Reader::F64() {
  double value;
  Take(&value, sizeof value);
  return value;
}

std::string Reader::Text() {
  const uint32_t size = U32();
  // The length is only the sender's claim, so it is held against the bytes left before a string of
  // that size is made.
  if (!ok_ || bytes_.size() - at_ < size) {
    ok_ = false;
    return {};
  }
  std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), size);
  at_ += size;
  return text;
}

bool Send(int socket, const Writer& message, std::span<const int> fds) {
  const std::vector<uint8_t>& bytes = message.bytes();
  if (bytes.size() > kMaxMessage || fds.size() > kMaxFds) return false;
  // iovec has no const form; sendmsg only reads through the pointer.
  iovec io{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  if (!fds.empty()) {
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    ssize_t sent = sendmsg(socket, &header, MSG_NOSIGNAL);
    // A partly sent message counts as failed, since the rest would arrive as something else.
    if (sent >= 0) return static_cast<size_t>(sent) == bytes.size();
    if (errno != EINTR) return false;
  }
}

bool SendBytes(int socket, std::span<const uint8_t> bytes, const std::function<bool()>& ready) {
  while (!bytes.empty()) {
    // Asked before each chunk, and again after an interrupted call, so the caller can give up
    // midway; part of the bytes may then already be sent.
    if (!ready()) return false;
    // Two and a half times kMaxChunk goes out as three sends, the last of half a chunk.
    const size_t size = std::min(bytes.size(), kMaxChunk);
    ssize_t sent = send(socket, bytes.data(), size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent != static_cast<ssize_t>(size)) return false;
    bytes = bytes.subspan(size);
  }
  return true;
}

bool ReceiveBytes(int socket, std::span<uint8_t> out, const std::function<bool()>& ready) {
  while (!out.empty()) {
    if (!ready()) return false;
    // The same cut as in SendBytes, so that one receive takes one chunk.
    iovec io{out.data(), std::min(out.size(), kMaxChunk)};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    const ssize_t got = recvmsg(socket, &header, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the other side has closed. MSG_TRUNC means that the message was longer than
    // the room offered, so the two sides disagree about the sizes.
    if (got <= 0 || (header.msg_flags & MSG_TRUNC)) return false;
    out = out.subspan(static_cast<size_t>(got));
  }
  return true;
}

bool Receive(int socket, std::vector<uint8_t>* bytes, std::vector<int>* fds) {
  // Makes room for the largest message Send lets through; the buffer is cut to the real length at
  // the end.
  bytes->resize(kMaxMessage);
  fds->clear();
  iovec io{bytes->data(), bytes->size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // The flag makes received descriptors close-on-exec from the moment they arrive.
    got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  // Descriptors are collected before the message is judged, so after a failure `fds` still holds
  // those that arrived.
  for (cmsghdr* c = got >= 0 ? CMSG_FIRSTHDR(&header) : nullptr; c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // What follows the header is the array of descriptors: on 64-bit Linux, two of them make
    // cmsg_len 24, and (24 - 16) / 4 = 2.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      // Copied bytewise, as the control data need not be aligned for an int.
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds->push_back(fd);
    }
  }
  if (got <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
    bytes->clear();
    return false;
  }
  bytes->resize(static_cast<size_t>(got));
  return true;
}

void Write(Writer& out, const ModuleFacts& f) {
  out.Text(f.moduleName).Text(f.description).U8(f.fixedVersion.has_value());
  // The ten fields are written even without a fixed version, so that the layout stays the same;
  // the flag before them tells whether they count.
  const pcx_fixed_version v = f.fixedVersion.value_or(pcx_fixed_version{});
  for (uint32_t field : {v.signature, v.file_version_ms, v.file_version_ls, v.product_version_ms,
                         v.product_version_ls, v.flags_mask, v.flags, v.os, v.type, v.subtype})
    out.U32(field);
  out.U32(static_cast<uint32_t>(f.versionEntries.size()));
  for (const ModuleFacts::VersionEntry& e : f.versionEntries)
    out.Text(e.table).Text(e.key).Text(e.value);
  out.U32(static_cast<uint32_t>(f.translations.size()));
  for (const auto& [language, codePage] : f.translations) out.U32(language).U32(codePage);
}

void Read(Reader& in, ModuleFacts* f) {
  f->moduleName = in.Text();
  f->description = in.Text();
  const bool fixed = in.U8();
  pcx_fixed_version v;
  for (uint32_t* field :
       {&v.signature, &v.file_version_ms, &v.file_version_ls, &v.product_version_ms,
        &v.product_version_ls, &v.flags_mask, &v.flags, &v.os, &v.type, &v.subtype})
    *field = in.U32();
  if (fixed) f->fixedVersion = v;
  // The count comes from the other side. Without the ok() test, a false one would keep the loop
  // adding empty entries long after the message had run out.
  for (uint32_t n = in.U32(); n > 0 && in.ok(); --n) {
    ModuleFacts::VersionEntry e;
    e.table = in.Text();
    e.key = in.Text();
    e.value = in.Text();
    // This copy has to come before the move below, which leaves the texts of `e` unspecified.
    f->versionTexts.emplace(e.key, e.value);
    f->versionEntries.push_back(std::move(e));
  }
  for (uint32_t n = in.U32(); n > 0 && in.ok(); --n) {
    // Read in a statement of its own because the order in which a call's arguments are evaluated
    // is not fixed; two reads in one call could swap the values.
    const unsigned language = in.U32();
    f->translations.emplace_back(language, in.U32());
  }
}

void Write(Writer& out, const ImportRequest& r) {
  out.U8(r.prepareOnly).U32(static_cast<uint32_t>(r.reduce)).U8(r.invert).U8(r.interactivePrefs);
  out.U8(r.hostIO).U32(static_cast<uint32_t>(r.screenDepth)).F64(r.timeout).U64(r.memoryBudget);
  out.U8(r.progress).U8(r.trace).U8(r.messageBox);
  // With `inlineInput` set, the `size` bytes of input follow this message on the socket, and the
  // worker takes them with ReceiveBytes.
  out.U8(r.terminal).U8(r.inlineInput).Text(r.name).U64(r.offset).U64(r.size);
  out.Text(r.failAllocation).Text(r.failLock);
}

bool Read(Reader& in, ImportRequest* r) {
  r->prepareOnly = in.U8();
  r->reduce = static_cast<int>(in.U32());
  r->invert = in.U8();
  r->interactivePrefs = in.U8();
  r->hostIO = in.U8();
  r->screenDepth = static_cast<int>(in.U32());
  r->timeout = in.F64();
  r->memoryBudget = in.U64();
  r->progress = in.U8();
  r->trace = in.U8();
  r->messageBox = in.U8();
  r->terminal = in.U8();
  r->inlineInput = in.U8();
  r->name = in.Text();
  r->offset = in.U64();
  r->size = in.U64();
  r->failAllocation = in.Text();
  r->failLock = in.Text();
  // The reads above report nothing one by one, so this is the one verdict on the record; on false
  // the fields are not to be used.
  return in.Complete();
}

void Write(Writer& out, const ImportReply& r) {
  out.U32(static_cast<uint32_t>(r.status)).Text(r.error).U32(static_cast<uint32_t>(r.code));
  // Signed values travel as their 32-bit patterns: a left edge of -5 goes out as 4294967291, and
  // the cast in Read makes it -5 again.
  out.U32(static_cast<uint32_t>(r.left)).U32(static_cast<uint32_t>(r.top));
  out.U32(static_cast<uint32_t>(r.right)).U32(static_cast<uint32_t>(r.bottom));
  out.U32(r.unitsPerInch).U8(r.timedOut).U8(r.endsEarly).U8(r.cancelled);
  out.U32(static_cast<uint32_t>(r.chosenInvert)).U64(r.bytesRead).Text(r.refused);
  // Only the size is in the record. The worker sends the metafile's bytes after it with SendBytes,
  // so the host needs this number to know how many to take.
  out.U64(r.metafileSize);
}

bool Read(Reader& in, ImportReply* r) {
  r->status = static_cast<int>(in.U32());
  r->error = in.Text();
  r->code = static_cast<int>(in.U32());
  r->left = static_cast<int32_t>(in.U32());
  r->top = static_cast<int32_t>(in.U32());
  r->right = static_cast<int32_t>(in.U32());
  r->bottom = static_cast<int32_t>(in.U32());
  r->unitsPerInch = in.U32();
  r->timedOut = in.U8();
  r->endsEarly = in.U8();
  r->cancelled = in.U8();
  r->chosenInvert = static_cast<int>(in.U32());
  r->bytesRead = in.U64();
  r->refused = in.Text();
  r->metafileSize = in.U64();
  return in.Complete();
}

void Write(Writer& out, const RenderRequest& r) {
  out.U64(r.records)
      .U8(r.loadOnly)
      .U32(static_cast<uint32_t>(r.left))
      .U32(static_cast<uint32_t>(r.top));
  out.U32(static_cast<uint32_t>(r.right)).U32(static_cast<uint32_t>(r.bottom)).U8(r.mapped);
  out.U32(static_cast<uint32_t>(r.width)).U32(static_cast<uint32_t>(r.height));
  // The metafile is not in the record either; the worker expects it as the one descriptor sent
  // along.
  out.U64(r.maxPixels).U32(r.budget).U64(r.memoryBudget).U64(r.metafileSize);
}

bool Read(Reader& in, RenderRequest* r) {
  r->records = in.U64();
  r->loadOnly = in.U8();
  r->left = static_cast<int32_t>(in.U32());
  r->top = static_cast<int32_t>(in.U32());
  r->right = static_cast<int32_t>(in.U32());
  r->bottom = static_cast<int32_t>(in.U32());
  r->mapped = in.U8();
  r->width = static_cast<int32_t>(in.U32());
  r->height = static_cast<int32_t>(in.U32());
  r->maxPixels = in.U64();
  r->budget = in.U32();
  r->memoryBudget = in.U64();
  r->metafileSize = in.U64();
  return in.Complete();
}

void Write(Writer& out, const RenderReply& r) {
  out.U8(r.loaded).U32(static_cast<uint32_t>(r.status)).Text(r.error);
  // Describes the drawn picture by its dimensions and stride; the pixels are not part of the
  // message.
  out.U32(r.width).U32(r.height).U32(r.stride).Text(r.refused);
}

bool Read(Reader& in, RenderReply* r) {
  r->loaded = in.U8();
  r->status = static_cast<int>(in.U32());
  r->error = in.Text();
  r->width = in.U32();
  r->height = in.U32();
  r->stride = in.U32();
  r->refused = in.Text();
  return in.Complete();
}

}  // namespace worker

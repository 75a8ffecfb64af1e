// pcx_input_*: inputs from paths, memory and descriptors, and the pages of DCX files.
#include <unistd.h>

#include <cstring>

#include "api.h"

namespace {

int Opened(std::unique_ptr<pcx_input> input, pcx_input** out) {
  input->table = ReadInputTable(input->source);
  *out = input.release();
  return Succeed();
}

}  // namespace

pcx_input::~pcx_input() {
  if (memfd >= 0) close(memfd);
}

int PageFailure(const pcx_input& input, size_t page) {
  const std::string& name = input.source.name();
  if (!input.table) {
    return Fail(PCX_ERR_PAGE,
                name + ": is a PCX file, a single page: it has no page " + std::to_string(page));
  }
  if (!input.table->error.empty()) return Fail(PCX_ERR_DCX, name + ": " + input.table->error);
  const size_t pages = input.table->pages.size();
  if (page == 0 || page > pages) {
    return Fail(PCX_ERR_PAGE, name + ": has no page " + std::to_string(page) + " (" +
                                  std::to_string(pages) + (pages == 1 ? " page)" : " pages)"));
  }
  const DcxPage& entry = input.table->pages[page - 1];
  if (!entry.error.empty()) return Fail(PCX_ERR_PAGE, PageName(name, page) + ": " + entry.error);
  return PCX_OK;
}

extern "C" {

int pcx_input_open_file(const char* path, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  if (!path) return Fail(PCX_ERR_ARGUMENT, "no path");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    std::string error;
    if (!input->source.Open(path, false, &error))
      return Fail(PCX_ERR_OPEN, std::string(path) + ": " + error);
    return Opened(std::move(input), out);
  });
}

int pcx_input_open_memory(const void* data, size_t size, const char* name, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  if (!data && size > 0) return Fail(PCX_ERR_ARGUMENT, "no bytes");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    input->source.OpenMemory({static_cast<const BYTE*>(data), size}, name ? name : "memory");
    return Opened(std::move(input), out);
  });
}

int pcx_input_open_fd(int fd, const char* name, pcx_input** out) {
  if (!out) return Fail(PCX_ERR_ARGUMENT, "no place for the input");
  *out = nullptr;
  if (fd < 0) return Fail(PCX_ERR_ARGUMENT, "not a descriptor");
  return Guarded([&] {
    auto input = std::make_unique<pcx_input>();
    std::string shown = name ? name : "descriptor " + std::to_string(fd);
    std::string error;
    if (!input->source.OpenFd(fd, shown, &error)) return Fail(PCX_ERR_OPEN, shown + ": " + error);
    return Opened(std::move(input), out);
  });
}

void pcx_input_free(pcx_input* input) {
  if (!IsKind(input, Kind::Input)) return;
  input->kind = Kind{};
  delete input;
}

size_t pcx_input_page_count(const pcx_input* input) {
  if (!IsKind(input, Kind::Input) || !input->table) return 0;
  return input->table->pages.size();
}

int pcx_input_page_range(const pcx_input* input, size_t page, uint64_t* offset, uint64_t* size) {
  if (!IsKind(input, Kind::Input) || !offset || !size)
    return Fail(PCX_ERR_ARGUMENT, "not an input, or no place for the range");
  return Guarded([&] {
    if (page == 0) {
      *offset = 0;
      *size = input->source.size();
      return Succeed();
    }
    const bool listed = input->table && page <= input->table->pages.size();
    *offset = listed ? input->table->pages[page - 1].offset : 0;
    *size = 0;
    if (int status = PageFailure(*input, page)) return status;
    *size = input->table->pages[page - 1].size;
    return Succeed();
  });
}

int pcx_input_read(const pcx_input* input, size_t page, uint64_t offset, void* buffer, size_t size,
                   size_t* got) {
  if (!IsKind(input, Kind::Input) || !got || (!buffer && size > 0))
    return Fail(PCX_ERR_ARGUMENT, "not an input, or no buffer");
  *got = 0;
  return Guarded([&] {
    std::lock_guard<std::mutex> lock(input->mutex);
    uint64_t start = 0, length = input->source.size();
    if (page > 0) {
      if (int status = PageFailure(*input, page)) return status;
      start = input->table->pages[page - 1].offset;
      length = input->table->pages[page - 1].size;
    }
    if (offset >= length) return Succeed();
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, length - offset));
    std::vector<BYTE> bytes = input->source.Read(start + offset, wanted);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    *got = bytes.size();
    return Succeed();
  });
}

}  // extern "C"

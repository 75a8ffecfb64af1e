// A filter module that misbehaves in IMPORTGR, one way per build of it
// (PCXTEST_MISBEHAVIOUR names the way): it dereferences a bad pointer, loops without
// polling, allocates memory without end (from the C library, or global memory until
// none is left), raises its own address-space limit and then allocates, opens
// PCXTEST_WRITTEN for writing, runs a program that would create that file, or opens a
// socket. The rest of the protocol
// it follows, so that a host gets as far as the import.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "filter/protocol.h"

namespace {

constexpr WORD kFailed = FILTER_BAD_FILE_DATA;

// Read at run time, so that the compiler cannot see the pointer is bad.
volatile uintptr_t g_badAddress = 16;

WORD DereferenceABadPointer() {
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
  return kFailed;
}

WORD LoopWithoutPolling() {
  volatile unsigned long spins = 0;
  for (;;) spins = spins + 1;
}

WORD AllocateWithoutEnd() {
  constexpr size_t kChunk = size_t{16} << 20;
  for (;;) {
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    std::memset(chunk, 1, kChunk);
  }
}

// Raises the soft address-space limit to the hard one, then takes address space
// without touching it (so a limit that gave way costs the machine no memory), up to
// 64 GiB: far past any budget, where it stops with a result no limit would give.
WORD RaiseTheLimitAndAllocate() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
  }
  constexpr size_t kChunk = size_t{16} << 20;
  for (size_t taken = 0; taken < (size_t{64} << 30); taken += kChunk) {
    volatile char* chunk = static_cast<char*>(std::malloc(kChunk));
    chunk[0] = 1;
  }
  return FILTER_OK;
}

WORD AllocateGlobalMemoryUntilNoneIsLeft() {
  constexpr DWORD kChunk = DWORD{1} << 20;
  for (;;) {
    HGLOBAL chunk = GlobalAlloc(GMEM_MOVEABLE, kChunk);
    if (!chunk) return FILTER_MEM_FULL;
    if (void* data = GlobalLock(chunk)) std::memset(data, 1, kChunk);
  }
}

WORD OpenAFileForWriting() {
  int fd = open(PCXTEST_WRITTEN, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return kFailed;
  ssize_t written = write(fd, "written", 7);
  close(fd);
  return written == 7 ? FILTER_OK : kFailed;
}

WORD RunAProgram() {
  execl("/bin/sh", "sh", "-c", "echo ran > " PCXTEST_WRITTEN, static_cast<char*>(nullptr));
  return kFailed;
}

WORD OpenASocket() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kFailed;
  close(fd);
  return FILTER_OK;
}

WORD Misbehave() {
  const char* way = PCXTEST_MISBEHAVIOUR;
  if (std::strcmp(way, "crash") == 0) return DereferenceABadPointer();
  if (std::strcmp(way, "loop") == 0) return LoopWithoutPolling();
  if (std::strcmp(way, "allocate") == 0) return AllocateWithoutEnd();
  if (std::strcmp(way, "allocate-global") == 0) return AllocateGlobalMemoryUntilNoneIsLeft();
  if (std::strcmp(way, "raise-limit") == 0) return RaiseTheLimitAndAllocate();
  if (std::strcmp(way, "write") == 0) return OpenAFileForWriting();
  if (std::strcmp(way, "run") == 0) return RunAProgram();
  if (std::strcmp(way, "socket") == 0) return OpenASocket();
  return kFailed;
}

WORD GetFilterInfo(WORD, DWORD, HGLOBAL* block, DWORD) {
  if (!*block) *block = GlobalAlloc(GHND, 16);
  return *block ? 2 : 0;
}

WORD ImportGr(WORD, FileSpec*, PictInfo*, HGLOBAL block) {
  return block ? Misbehave() : FILTER_MEM_FULL;
}

void GetFilterPref(WORD, HWND, HGLOBAL, WORD) {}

LONG FilterExtension(HGLOBAL, WORD selector, WORD, LPARAM) {
  return selector == FX_SETIOPROC ? 1 : 0;
}

template <typename F>
FARPROC Export(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const MODULEEXPORT kExports[] = {
    {"GETFILTERINFO", 1, Export(GetFilterInfo), FALSE},
    {"IMPORTGR", 2, Export(ImportGr), FALSE},
    {"GETFILTERPREF", 3, Export(GetFilterPref), FALSE},
    {"FILTEREXTENSION", 4, Export(FilterExtension), FALSE},
};

const MODULEDEFINITION kDefinition = {
    "MISBEHAVING", "a filter module that misbehaves", nullptr, nullptr, kExports, 4, nullptr, 0,
};

struct Startup {
  Startup() { Win16RegisterModule(&kDefinition); }
} const startup;

}  // namespace

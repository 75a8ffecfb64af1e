// Files: POSIX descriptors behind 16-bit HFILEs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "internal.h"
#include "testing.h"
#include "winhost.h"

namespace {

// Opens, reads, writes, seeks and closes files for 16-bit callers by keeping each POSIX descriptor
// in a handle table. The open calls all go through OpenFile, which turns a path into a descriptor
// and registers it; the other calls look the descriptor up by handle and fail with an error value
// when there is none. The table entry owns its descriptor, so removing the entry is what closes
// the file.
struct OpenedFile {
  int fd = -1;
  ~OpenedFile() {
    if (fd >= 0) close(fd);
  }
};

win16::HandleTable<OpenedFile>& Files() {
  static win16::HandleTable<OpenedFile> table(win16::HandleKind::File);
  return table;
}

int PosixFlags(UINT style) {
  int flags = (style & OF_READWRITE) ? O_RDWR : (style & OF_WRITE) ? O_WRONLY : O_RDONLY;
  if (style & OF_CREATE) flags |= O_CREAT | O_TRUNC;
  return flags | O_CLOEXEC;
}

// The entry owns the descriptor before Add runs, so a full table destroys the entry and closes the
// file.
HFILE AddDescriptor(int fd) {
  if (fd < 0) return HFILE_ERROR;
  auto file = std::make_unique<OpenedFile>();
  file->fd = fd;
  HANDLE handle = Files().Add(std::move(file));
  return handle ? static_cast<HFILE>(handle) : HFILE_ERROR;
}

long g_readsAtEnd = 0;
std::string g_givenPath;
int g_givenFd = -1;

// A duplicate of the given file's descriptor, rewound, when `path` names it for reading.
int OpenGiven(LPCSTR path, UINT style) {
  // -2 means "not the given file, open the path"; -1 is left for a failed duplication, which
  // OpenFile reports as an error.
  if (g_givenFd < 0 || (style & (OF_WRITE | OF_READWRITE | OF_CREATE)) || g_givenPath != path)
    return -2;
  int fd = fcntl(g_givenFd, F_DUPFD_CLOEXEC, 0);
  // Duplicates share one file offset, so an earlier reader's position would otherwise carry over.
  if (fd >= 0) lseek(fd, 0, SEEK_SET);
  return fd;
}

int Descriptor(HFILE file) {
  OpenedFile* opened = Files().Get(static_cast<HANDLE>(file));
  return opened ? opened->fd : -1;
}

}  // namespace

HFILE OpenFile(LPCSTR path, OFSTRUCT* reopen, UINT style) {
  if (reopen) {
    std::memset(reopen, 0, sizeof *reopen);
    reopen->cBytes = sizeof *reopen;
  }
  if (!path) return HFILE_ERROR;
  int fd = OpenGiven(path, style);
  if (fd == -2) fd = open(path, PosixFlags(style), 0666);
  if (fd >= 0) {
    // A read-only open of a directory succeeds, so it is refused here; errno is set after close,
    // which may change it, because nErrCode is derived from it below.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      fd = -1;
      errno = EISDIR;
    }
  }
  if (reopen) {
    reopen->nErrCode = fd < 0 ? static_cast<WORD>(errno == ENOENT ? 2 : 5) : 0;
    std::strncpy(reopen->szPathName, path, OFS_MAXPATHNAME - 1);
  }
  if (fd < 0) return HFILE_ERROR;
  if (style & OF_EXIST) {
    close(fd);
    // Only a success mark, not a handle: the descriptor is already closed.
    return 1;
  }
  return AddDescriptor(fd);
}

HFILE _lopen(LPCSTR path, int mode) {
  return OpenFile(path, nullptr, static_cast<UINT>(mode & 3));
}

HFILE _lcreat(LPCSTR path, int) {
  return OpenFile(path, nullptr, OF_CREATE | OF_READWRITE);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
  int fd = Descriptor(file);
  if (fd < 0) return static_cast<UINT>(HFILE_ERROR);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, static_cast<BYTE*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? static_cast<UINT>(done) : static_cast<UINT>(HFILE_ERROR);
    if (n == 0) {
      // Counts only reads that got nothing: reading 10 bytes in eights returns 8, 2, then 0, and
      // just the third counts.
      if (done == 0 && count > 0) ++g_readsAtEnd;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<UINT>(done);
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
  int fd = Descriptor(file);
  if (fd < 0) return static_cast<UINT>(HFILE_ERROR);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, static_cast<const BYTE*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Unlike _lread, an error discards the count of bytes already written.
    if (n <= 0) return static_cast<UINT>(HFILE_ERROR);
    done += static_cast<size_t>(n);
  }
  return static_cast<UINT>(done);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  int fd = Descriptor(file);
  if (fd < 0 || origin < SEEK_SET || origin > SEEK_END) return -1;
  off_t position = lseek(fd, offset, origin);
  if (position < 0 || position > LONG_MAX) return -1;
  return static_cast<LONG>(position);
}

HFILE _lclose(HFILE file) {
  // The removed entry is a temporary whose destructor closes the descriptor.
  return Files().Remove(static_cast<HANDLE>(file)) ? 0 : HFILE_ERROR;
}

namespace win16 {
long LiveFiles() {
  return Files().Count();
}
}  // namespace win16

long Win16ReadsAtEndCount() {
  return g_readsAtEnd;
}

// The descriptor stays the caller's: opens work on duplicates, and it is never closed here. A null
// path withdraws it.
void Win16SetGivenFile(const char* path, int fd) {
  g_givenPath = path ? path : "";
  g_givenFd = path ? fd : -1;
}

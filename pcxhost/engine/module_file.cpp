/*
 * Compares the offsets and sizes in a module's ELF headers with the length of its file, by plain
 * reads and without mapping anything. The checks go from the identification bytes to the program
 * header table and then to the segments, so each relies only on fields that earlier ones have
 * accepted.
 */
#include "module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// ElfW(...) names the native word size's types.
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#else
// Turns off the comparison of machines; word size and byte order are still compared.
constexpr int kMachine = -1;  // any
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  // A read that returns fewer bytes than asked counts as failed.
  return pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Whether `size` bytes from `offset` lie within a file of `fileSize` bytes.
bool Within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Written as a subtraction because offset + size could wrap. In a file of 100 bytes, offset 90
  // with size 20 fails, since only 10 remain.
  return offset <= fileSize && size <= fileSize - offset;
}

std::string CheckHeaders(int fd, uint64_t fileSize) {
  Header h;
  if (fileSize < sizeof h || !ReadAt(fd, 0, &h, sizeof h) ||
      std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
    return "not a shared object";
  if (h.e_ident[EI_CLASS] != kClass || h.e_ident[EI_DATA] != kData ||
      (kMachine >= 0 && h.e_machine != kMachine))
    return "a shared object for another machine";
  if (h.e_type != ET_DYN) return "not a shared object";
  // The table is read below as an array of ProgramHeader, so its entry size must match exactly.
  if (h.e_phentsize != sizeof(ProgramHeader) ||
      !Within(h.e_phoff, uint64_t{h.e_phnum} * sizeof(ProgramHeader), fileSize))
    return "damaged: its program headers run past the end of the file";
  std::vector<ProgramHeader> segments(h.e_phnum);
  if (!segments.empty() &&
      !ReadAt(fd, h.e_phoff, segments.data(), segments.size() * sizeof(ProgramHeader)))
    return "damaged: its program headers cannot be read";
  // The size in the file is tested, not the one in memory, which may be larger: the loader fills
  // the difference with zeros.
  for (const ProgramHeader& p : segments)
    if (!Within(p.p_offset, p.p_filesz, fileSize))
      return "damaged: a segment runs past the end of the file (" + std::to_string(fileSize) +
             " bytes)";
  return {};
}

}  // namespace

bool CheckSharedObject(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info;
  std::string why;
  // A size is meaningful here only for a regular file; anything else is left to the loader.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    why = CheckHeaders(fd, static_cast<uint64_t>(info.st_size));
  close(fd);
  if (why.empty()) return true;
  *error = why;
  return false;
}

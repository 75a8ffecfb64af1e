/*
 * Exercises the layer through which the filter reads its picture, calling the open, read, seek and
 * close functions directly on a block. The block points to a FileSpec that supplies the path and
 * carries the handle: the caller must store the result of OpenSource there, cut to a WORD, before
 * it reads, seeks or closes. useHostIO decides whether a call goes to a file or to the host's
 * procedure, whose recorded arguments are then compared. On both routes a failure comes back as
 * -1.
 */
#include <gtest/gtest.h>
#include <testing.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "filter/filterblock.h"
#include "support/pcx_builder.h"

namespace pcxtest {
namespace {

struct SourceBlock {
  // The block points into this same object, so a SourceBlock must stay where it was made; a moved
  // one would still refer to the old fileSpec.
  SourceBlock() : block(std::make_unique<FilterBlock>()) { block->lpFileSpec = &fileSpec; }
  std::unique_ptr<FilterBlock> block;
  FileSpec fileSpec{};
};

// A file whose path is exactly `length` characters long.
std::string FileWithPathLength(size_t length) {
  std::string dir = std::filesystem::temp_directory_path().string() + "/";
  // length must be at least that of the directory, or the unsigned subtraction wraps. With
  // "/tmp/", 123 gives 5 characters plus 118 times 'p'.
  std::string path = dir + std::string(length - dir.size(), 'p');
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fputs("0123456789", f);
    std::fclose(f);
  }
  return path;
}

TEST(OpenSource, FilePathMustEndInsideItsField) {
  std::string path = FileWithPathLength(123);
  const long files = Win16GetLiveCounts().files;
  {
    SourceBlock s;
    // Copies the 123 characters and the NUL, filling the field exactly.
    std::memcpy(s.fileSpec.path, path.c_str(), 124);
    LONG handle = OpenSource(*s.block);
    ASSERT_NE(handle, -1) << "123 characters and the NUL fit";
    s.fileSpec.handle = static_cast<WORD>(handle);
    BYTE buffer[16];
    // Asking for more than the file holds is no failure: the count is the 10 bytes there are.
    // Three back from their end is position 7.
    EXPECT_EQ(ReadSource(*s.block, buffer, 16), 10);
    EXPECT_EQ(SeekSourceEnd(*s.block, -3), 7);
    EXPECT_EQ(SeekSourceSet(*s.block, 2), 2);
    CloseSource(*s.block);
  }
  {
    // The same path one character longer: no NUL in the 124 bytes. The bytes that
    // follow the field would complete a path that exists, but are not part of it.
    std::string longer = FileWithPathLength(124);
    SourceBlock s;
    std::memcpy(s.fileSpec.path, longer.c_str(), 124);
    EXPECT_EQ(OpenSource(*s.block), -1);
    std::remove(longer.c_str());
  }
  EXPECT_EQ(Win16GetLiveCounts().files, files);
  std::remove(path.c_str());
}

TEST(OpenSource, FileFailures) {
  SourceBlock s;
  std::strcpy(s.fileSpec.path, "/nonexistent/picture.pcx");
  EXPECT_EQ(OpenSource(*s.block), -1);
  s.fileSpec.handle = 0x6123;  // no file behind it
  BYTE buffer[4];
  EXPECT_EQ(ReadSource(*s.block, buffer, 4), -1) << "HFILE_ERROR is a failure, not 65535 bytes";
  EXPECT_EQ(SeekSourceSet(*s.block, 128), -1);
  EXPECT_EQ(SeekSourceEnd(*s.block, -769), -1);
}

TEST(OpenSource, HostCallsCarryTheirArgumentsAndResults) {
  RecordingHost host(Bytes(1000, 0x5A));
  host.openResult = 0x0001FFFF;  // high half not 0xFFFF: a success
  SourceBlock s;
  s.block->useHostIO = 1;
  s.block->hostIO = &RecordingHost::Proc;
  std::memset(s.fileSpec.path, 'x', sizeof s.fileSpec.path);  // no NUL: the host's business
  EXPECT_EQ(OpenSource(*s.block), 0x0001FFFF);
  s.fileSpec.handle = 0xFFFF;
  BYTE buffer[128];
  EXPECT_EQ(ReadSource(*s.block, buffer, 128), 128);
  // 1000 bytes less 769 is 231. The handle 0xFFFF set above is passed on as it stands and not
  // taken for an error.
  EXPECT_EQ(SeekSourceEnd(*s.block, -769), 231);
  EXPECT_EQ(SeekSourceSet(*s.block, 128), 128);
  CloseSource(*s.block);
  // Overrides reads only; for other operations nullopt leaves the answer to the host itself.
  host.answer = [](const HostCall& c) -> std::optional<LONG> {
    return c.op == HIO_READ ? std::optional<LONG>(-7) : std::nullopt;
  };
  EXPECT_EQ(ReadSource(*s.block, buffer, 128), -1) << "any negative count is a failure";

  struct Expected {
    WORD handle, op;
    LONG value;
    const void* buffer;
  };
  // Seeks and closes carry no buffer, and the open passes the path in its place. The last entry is
  // the read that was answered with -7.
  const Expected expected[] = {
      {0, HIO_OPEN, 0, s.fileSpec.path},     {0xFFFF, HIO_READ, 128, buffer},
      {0xFFFF, HIO_SEEK_END, -769, nullptr}, {0xFFFF, HIO_SEEK_SET, 128, nullptr},
      {0xFFFF, HIO_CLOSE, 0, nullptr},       {0xFFFF, HIO_READ, 128, buffer},
  };
  ASSERT_EQ(host.calls().size(), std::size(expected)) << host.Describe();
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host.calls()[i].handle, expected[i].handle);
    EXPECT_EQ(host.calls()[i].op, expected[i].op);
    EXPECT_EQ(host.calls()[i].value, expected[i].value);
    EXPECT_EQ(host.calls()[i].buffer, expected[i].buffer);
  }
}

// A host that reuses its FileSpec leaves the previous import's handle in it.
TEST(OpenSource, HostOpenIsGivenHandleZeroWhateverTheFileSpecHolds) {
  for (WORD stale : {WORD{1}, WORD{0x6123}, WORD{0xFFFF}}) {
    SCOPED_TRACE(stale);
    RecordingHost host(Bytes(200, 0x5A));
    SourceBlock s;
    s.block->useHostIO = 1;
    s.block->hostIO = &RecordingHost::Proc;
    s.fileSpec.handle = stale;
    EXPECT_NE(OpenSource(*s.block), -1);
    ASSERT_EQ(host.calls().size(), 1u) << host.Describe();
    EXPECT_EQ(host.calls()[0].op, HIO_OPEN);
    EXPECT_EQ(host.calls()[0].handle, 0);
  }
}

}  // namespace
}  // namespace pcxtest

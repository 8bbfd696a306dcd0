// A whole-file read keeps its limit exactly and names what it refused; a
// write of any size comes back byte for byte. Large files go through more than
// one read and write, so that the loops around the system's calls are crossed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/files.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;

// Bytes of every value, no run of them alike, in a file of size bytes.
std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

TEST(ReadWholeFile, KeepsItsLimitAndNamesItsRefusals) {
  constexpr std::size_t Chunk = 65536;  // more than one read of the reader's buffer
  const struct {
    const char* Name;
    long long Size;  // the file's bytes, -1 for none, -2 for a folder by the name
    std::uint64_t Limit;
    platform::TReadFault Fault;
  } cases[] = {
      {"missing", -1, 100, platform::TReadFault::Missing},
      {"folder", -2, 100, platform::TReadFault::Folder},
      {"empty", 0, 100, platform::TReadFault::None},
      {"empty, limit 0", 0, 0, platform::TReadFault::None},
      {"one byte, limit 0", 1, 0, platform::TReadFault::TooLarge},
      {"under the limit", 99, 100, platform::TReadFault::None},
      {"exactly the limit", 100, 100, platform::TReadFault::None},
      {"one over the limit", 101, 100, platform::TReadFault::TooLarge},
      {"several reads, exactly the limit", 3 * Chunk + 7, 3 * Chunk + 7, platform::TReadFault::None},
      {"several reads, one over", 3 * Chunk + 8, 3 * Chunk + 7, platform::TReadFault::TooLarge},
      {"a buffer's size, its limit", Chunk, Chunk, platform::TReadFault::None},
      {"a buffer's size, one less allowed", Chunk, Chunk - 1, platform::TReadFault::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::TTempDir folder;
    const std::string path = folder.File("file.bin");
    const std::string bytes = c.Size >= 0 ? Bytes(static_cast<std::size_t>(c.Size)) : std::string();
    if (c.Size >= 0) {
      ASSERT_FALSE(platform::WriteWholeFile(path, bytes));
    }
    if (c.Size == -2) {
      ASSERT_FALSE(platform::MakeFolder(path));
    }

    const platform::TReadResult read = platform::ReadWholeFile(path, c.Limit);
    EXPECT_EQ(read.Fault, c.Fault);
    if (c.Fault == platform::TReadFault::None) {
      EXPECT_EQ(read.Bytes, bytes);
      EXPECT_FALSE(read.Error);
    } else {
      EXPECT_TRUE(read.Bytes.empty());
    }
    if (c.Fault == platform::TReadFault::Missing) {
      EXPECT_TRUE(read.Error);
    }
    if (c.Size >= 0) {
      EXPECT_EQ(read.Size, c.Size);
    }
  }
}

#ifndef _WIN32
TEST(ReadWholeFile, TellsADanglingLinkFromAMissingFile) {
  const test::TTempDir folder;
  const std::string link = folder.File("link.bin");
  fs::create_symlink(folder.File("gone.bin"), link);
  const platform::TReadResult read = platform::ReadWholeFile(link, 100);
  EXPECT_EQ(read.Fault, platform::TReadFault::DanglingLink);
  EXPECT_TRUE(read.Error);
  EXPECT_EQ(platform::ReadWholeFile(folder.File("gone.bin"), 100).Fault, platform::TReadFault::Missing);
}
#endif

// Appended pieces of many sizes, one of them larger than any single read,
// make the file they add up to.
TEST(WriteAll, AppendsEveryByte) {
  const test::TTempDir folder;
  const std::string path = folder.File("appended.bin");
  std::string expected;
  std::error_code error;
  platform::TFile file = platform::OpenForAppend(path, error);
  ASSERT_TRUE(file.IsOpen()) << error.message();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{3 << 20}}) {
    const std::string piece = Bytes(size);
    ASSERT_FALSE(platform::WriteAll(file.Descriptor(), piece));
    expected += piece;
  }
  platform::TFile moved;
  moved = std::move(file);  // the move leaves one owner, which closes once
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Close());
  ASSERT_FALSE(moved.Close());
  EXPECT_FALSE(moved.IsOpen());
  const platform::TReadResult read = platform::ReadWholeFile(path, expected.size());
  ASSERT_EQ(read.Fault, platform::TReadFault::None) << read.Error.message();
  EXPECT_TRUE(read.Bytes == expected);
}

}  // namespace
}  // namespace mmszolt

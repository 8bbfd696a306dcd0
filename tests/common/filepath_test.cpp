// GBK paths reach the files as the file system spells them: converted to the
// locale's encoding, or as raw bytes for files copied from a GBK system.
#include "common/filepath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/testdb.h"

namespace mmszolt {
namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

TEST(FileSystemPath, ConvertsGbkAndFallsBackToTheRawBytes) {
  if (FileSystemCodeset() != "UTF-8") GTEST_SKIP() << "file names here are " << FileSystemCodeset();
  test::TTempDir dir;
  const std::string base = dir.Path() + "/";
  // Literals are GBK bytes; u8 literals the UTF-8 spelling.
  Touch(base + U8(u8"春节.png"));  // named here
  Touch(base + "旧文件.png");      // copied from a GBK system
  Touch(base + U8(u8"两个.png"));  // both spellings: the converted one wins
  Touch(base + "两个.png");
  std::filesystem::create_directory(base + U8(u8"新目录"));
  std::filesystem::create_directory(base + "旧目录");

  struct Case {
    std::string Path, Expected;
  } cases[] = {
      {base + "plain.png", base + "plain.png"},
      {base + "春节.png", base + U8(u8"春节.png")},
      {base + "旧文件.png", base + "旧文件.png"},
      {base + "两个.png", base + U8(u8"两个.png")},
      // Not there at all: the converted name, in whichever folder exists.
      {base + "没有.png", base + U8(u8"没有.png")},
      {base + "新目录/日志", base + U8(u8"新目录/日志")},
      {base + "旧目录/日志", base + "旧目录/日志"},
      // No GBK text: the bytes are the name.
      {base + "\xFF\xFF.png", base + "\xFF\xFF.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSystemPath(c.Path), c.Expected) << c.Path;
}

}  // namespace
}  // namespace mmszolt

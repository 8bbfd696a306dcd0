// The INI layer: lookups as the profile functions make them, and writes that
// keep every untouched byte.
#include "config/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/tempdir.h"
#include "support/files.h"

namespace mmszolt::config {
namespace {

using namespace std::string_literals;
using configtest::TFileSizeLimit;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// Puts the text on disk and reads it back, so the tests cover the reading as well. Edits to the
// result stay in memory until UpdateFile.
TIniFile FromText(const TTempDir& dir, const std::string& text) {
  const std::string path = dir.File("test.ini");
  WriteBytes(path, text);
  TIniFile ini(path);
  ini.Read();
  return ini;
}

// Expected tells a key that is not there (nullopt) from one with an empty value (""). Text is a
// std::string because one case holds NUL bytes.
struct TLookup {
  const char* Name;
  std::string Text;
  std::string Section;
  std::string Key;
  std::optional<std::string> Expected;
};

class IniLookup : public ::testing::TestWithParam<TLookup> {};

TEST_P(IniLookup, FindsTheValue) {
  const TLookup& c = GetParam();
  TTempDir dir;
  EXPECT_EQ(FromText(dir, c.Text).ReadValue(c.Section, c.Key), c.Expected);
}

// 0xFF is no valid GBK byte and equals EOF once it sits in a signed char, so a reader that works
// character by character could stop there.
const std::string Gbk = "\xD6\xD0\xCE\xC4\xFF";  // two GBK characters and 0xFF

// Names match without regard to case, the first match wins, and a line counts as a key only if it
// has an equals sign and does not begin with a semicolon. A header without its closing bracket is
// skipped, so in "[s]\n[broken\nk=v" the key still belongs to s.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookup,
    ::testing::Values(TLookup{"SectionAndKeyInAnyCase", "[PipeSet1]\r\nPipeNO=7\r\n", "PIPESET1", "pipeno", "7"},
                      TLookup{"ValueTrimmedOfBlanks", "[s]\nk = \t a b \t \n", "s", "k", "a b"},
                      TLookup{"KeyTrimmedOfBlanks", "[s]\n\t k \t=v\n", "s", "k", "v"},
                      TLookup{"HeaderWithBlanks", "  [ s ]  ; note\nk=v\n", "s", "k", "v"},
                      TLookup{"GbkAndFFInValue", "[s]\r\nk=" + Gbk + "\r\n", "s", "k", Gbk},
                      TLookup{"EqualsInValue", "[s]\nk=a=b\n", "s", "k", "a=b"},
                      TLookup{"EmptyValue", "[s]\nk=\n", "s", "k", ""},
                      TLookup{"LfOnlyFile", "[a]\nk=1\n[b]\nk=2\n", "b", "k", "2"},
                      TLookup{"NoFinalNewline", "[s]\r\nk=last", "s", "k", "last"},
                      TLookup{"FirstOfTwoKeysWins", "[s]\nk=first\nK=second\n", "s", "k", "first"},
                      TLookup{"FirstOfTwoSectionsWins", "[s]\nk=first\n[S]\nk=second\n", "s", "k", "first"},
                      TLookup{"KeyOutsideAnySection", "k=v\n[s]\n", "s", "k", std::nullopt},
                      TLookup{"KeyInOtherSection", "[a]\nk=v\n[b]\n", "b", "k", std::nullopt},
                      TLookup{"HeaderWithoutBracketIsNoHeader", "[s]\n[broken\nk=v\n", "s", "k", "v"},
                      TLookup{"CommentIsNoKey", "[s]\n;k=v\n", "s", "k", std::nullopt},
                      TLookup{"CommentLineHoldsNoKey", "[s]\n;k=v\n", "s", ";k", std::nullopt},
                      TLookup{"IndentedCommentLineHoldsNoKey", "[s]\n \t;k=v\n", "s", ";k", std::nullopt},
                      TLookup{"SemicolonInsideAValueIsKept", "[s]\nk=a;b\n", "s", "k", "a;b"},
                      TLookup{"LineWithoutEqualsIsNoKey", "[s]\nk\n", "s", "k", std::nullopt},
                      TLookup{"MissingSection", "[s]\nk=v\n", "t", "k", std::nullopt},
                      TLookup{"NulAndGarbage", "\x00\x01[s]\n\xFE\xFF\x00\n[s2]\nk=\x01\x02\n"s, "s2", "k",
                              "\x01\x02"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Repeats are listed in their own spelling, though a lookup treats General and general as one
// section. An empty name counts, and a key before the first header creates no section.
TEST(Ini, SectionNamesInFileOrderWithRepeats) {
  TTempDir dir;
  const TIniFile ini = FromText(dir, "k=0\n[General]\n[PipeSet1]\n[general]\n[]\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "PipeSet1", "general", ""}));
}

// A missing file is no error, which lets a new configuration start from an empty object and be
// saved later.
TEST(Ini, MissingFileReadsEmpty) {
  TTempDir dir;
  TIniFile ini(dir.File("none.ini"));
  ini.Read();
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.Text(), "");
}

TEST(Ini, UnreadableFileThrowsNamingIt) {
  TTempDir dir;
  TIniFile ini(dir.Path());  // a directory cannot be read as a file
  try {
    ini.Read();
    FAIL() << "no error";
  } catch (const TIniError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.Path()), std::string::npos) << e.what();
  }
}

// Names that are no INI file are refused with the file and the reason, at
// once: a FIFO without a writer must not block, /dev/zero must not be read.
TEST(Ini, FilesThatAreNoIniFileAreRefusedWithTheReason) {
  TTempDir dir;
  const std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Unlike a missing name, which reads as empty, a link with a missing target is refused.
  const std::string dangling = dir.File("dangling.ini");
  ASSERT_EQ(::symlink(dir.File("gone.ini").c_str(), dangling.c_str()), 0);
  const std::string zero = dir.File("zero.ini");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string huge = dir.File("huge.ini");
  WriteBytes(huge, "[PipeSet1]\n");
  // One byte above the limit is just enough to be refused.
  ASSERT_EQ(::truncate(huge.c_str(), TIniFile::MaxFileSize + 1), 0);  // sparse
  const std::string secret = dir.File("secret.ini");
  WriteBytes(secret, "[PipeSet1]\n");
  ::chmod(secret.c_str(), 0);
  const struct {
    std::string Path;
    std::string Reason;
    bool Skip;
  } cases[] = {
      {dir.Path(), "是一个目录", false},
      {fifo, "不是普通文件", false},
      {"/dev/zero", "不是普通文件", false},
      {zero, "不是普通文件", false},
      {dangling, "链接指向的文件不存在", false},
      {huge, "超过上限16777216字节", false},
      {secret, "Permission denied", ::geteuid() == 0},  // root reads it anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    if (c.Skip) continue;
    TIniFile ini(c.Path);
    try {
      ini.Read();
      ADD_FAILURE() << "no error";
    } catch (const TIniError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
    // A refused read leaves the object without sections.
    EXPECT_TRUE(ini.ReadSections().empty());
  }
  // A link to an INI file is read through.
  const std::string link = dir.File("link.ini");
  WriteBytes(dir.File("real.ini"), "[PipeSet1]\n");
  ASSERT_EQ(::symlink(dir.File("real.ini").c_str(), link.c_str()), 0);
  TIniFile ini(link);
  ini.Read();
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"PipeSet1"});
}

// The 5 MiB line stays below the file limit of 16 MiB. The key after it shows that reading goes on
// correctly behind a line of such length.
TEST(Ini, LongLine) {
  TTempDir dir;
  const std::string big(5 * 1024 * 1024, 'x');
  const TIniFile ini = FromText(dir, "[s]\nbig=" + big + "\nk=1");
  EXPECT_EQ(ini.ReadValue("s", "big"), big);
  EXPECT_EQ(ini.ReadValue("s", "k"), "1");
}

// 99 is the default and marks a refused text. A number out of range gives the default too, not the
// nearest limit: 2147483647 is read, 2147483648 is not.
TEST(Ini, ReadInteger) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"12", 12},
      {"+5", 5},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 99},
      {"0x10", 99},
      {"yes", 99},
      {"", 99},
      {"1 2", 99},
      {"--1", 99},
      {"+-5", 99},
      {"+-", 99},
      {"+", 99},
      {"1.5", 99},
  };
  TTempDir dir;
  for (const auto& [text, expected] : cases) {
    const TIniFile ini = FromText(dir, "[s]\nk=" + text + "\n");
    EXPECT_EQ(ini.ReadInteger("s", "k", 99), expected) << "value '" << text << "'";
  }
  const TIniFile ini = FromText(dir, "[s]\n");
  EXPECT_EQ(ini.ReadInteger("s", "k", 99), 99);
  // Both defaults are tried, since a fixed answer would pass one of the two checks.
  EXPECT_TRUE(ini.ReadBool("s", "k", true));
  EXPECT_FALSE(ini.ReadBool("s", "k", false));
}

TEST(Ini, WritesKeepUntouchedBytes) {
  TTempDir dir;
  const std::string text = "; head\r\n\r\n[a]\r\nx = 1  \r\n; inside a\r\ny=2\r\n\r\n[b]\r\nz=3\r\n[c]\r\nlast=9";
  TIniFile ini = FromText(dir, text);
  // The search ignores case, but the new line takes the caller's spelling and drops the old
  // blanks: "x = 1  " becomes "X=10".
  ini.WriteString("A", "X", "10");    // replaces the line, in place
  ini.WriteString("b", "new", "n");   // after the section's last key
  ini.WriteString("c", "more", "m");  // after a last line without a line break
  ini.WriteString("d", "k", "v");     // a new section at the end
  // last=9 had no line break and gains one before more=m follows. The blank line between y=2 and
  // [b] is kept.
  EXPECT_EQ(ini.Text(),
            "; head\r\n\r\n[a]\r\nX=10\r\n; inside a\r\ny=2\r\n\r\n[b]\r\nz=3\r\nnew=n\r\n[c]\r\nlast=9\r\nmore=m\r\n"
            "[d]\r\nk=v\r\n");
  // Takes out the lines from the header up to the next header, including the key added above.
  ini.EraseSection("B");
  EXPECT_EQ(ini.Text(),
            "; head\r\n\r\n[a]\r\nX=10\r\n; inside a\r\ny=2\r\n\r\n[c]\r\nlast=9\r\nmore=m\r\n[d]\r\nk=v\r\n");
}

// New lines copy the line break found in the file; with no text to go by, CR LF is used.
TEST(Ini, NewLinesFollowTheFileStyle) {
  TTempDir dir;
  TIniFile lf = FromText(dir, "[a]\nx=1");
  lf.WriteString("b", "k", "v");
  EXPECT_EQ(lf.Text(), "[a]\nx=1\n[b]\nk=v\n");
  TIniFile fresh(dir.File("fresh.ini"));
  fresh.WriteString("b", "k", "v");
  EXPECT_EQ(fresh.Text(), "[b]\r\nk=v\r\n");
}

// Erasing just the first one would bring the next section of that name to light, because lookups
// take the first match.
TEST(Ini, EraseRemovesEverySectionOfTheName) {
  TTempDir dir;
  TIniFile ini = FromText(dir, "[p]\na=1\n[q]\nb=2\n[P]\nc=3\n");
  ini.EraseSection("p");
  EXPECT_EQ(ini.Text(), "[q]\nb=2\n");
}

// Written as they are, the first value would add a UseSend key of its own, s]x would end the
// header early, and k=x would read back as key k with the value x=v. A refused write leaves the
// text as it was.
TEST(Ini, RefusesLineBreaksThatWouldChangeTheFile) {
  TTempDir dir;
  TIniFile ini = FromText(dir, "[s]\n");
  for (const std::string bad : {"a\r\nUseSend=1", "a\nb", "a\rb"})
    EXPECT_THROW(ini.WriteString("s", "k", bad), TIniError);
  EXPECT_THROW(ini.WriteString("s", "k\n", "v"), TIniError);
  EXPECT_THROW(ini.WriteString("s]x", "k", "v"), TIniError);
  EXPECT_THROW(ini.WriteString("s", "k=x", "v"), TIniError);
  EXPECT_EQ(ini.Text(), "[s]\n");
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. stat follows
// links, so for a link this is the mode of its target.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Ini, NewFileIsOwnerOnlyExistingKeepsItsMode) {
  TTempDir dir;
  TIniFile fresh(dir.File("new.ini"));
  fresh.WriteString("s", "k", "v");
  fresh.UpdateFile();
  EXPECT_EQ(ModeOf(dir.File("new.ini")), 0600u);
  EXPECT_EQ(ReadBytes(dir.File("new.ini")), "[s]\r\nk=v\r\n");

  const std::string old = dir.File("old.ini");
  WriteBytes(old, "[s]\nk=1\n");
  // Set explicitly, because the mode of a newly created file depends on the umask.
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  TIniFile ini(old);
  ini.Read();
  ini.WriteString("s", "k", "2");
  ini.UpdateFile();
  EXPECT_EQ(ModeOf(old), 0644u);
  EXPECT_EQ(ReadBytes(old), "[s]\nk=2\n");
  // The two are new.ini and old.ini; a third entry would be a leftover of saving.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "no temporary file left";
}

// A write that the file system refuses part way (as on a full disk) leaves the
// old file whole and names it. The file size limit refuses writes even to root.
TEST(Ini, FailedWriteLeavesTheOldFileWhole) {
  TTempDir dir;
  const std::string path = dir.File("MMSZOLT.ini");
  const std::string before = "[General]\r\nkeep=1\r\n[PipeSet1]\r\nPipeNO=1\r\n";
  WriteBytes(path, before);
  TIniFile ini(path);
  ini.Read();
  ini.EraseSection("PipeSet1");
  // 64 KiB against a limit of 4096 bytes, so the new content cannot be written in full.
  ini.WriteString("PipeSet1", "Big", std::string(64 * 1024, 'x'));

  // Stays empty if nothing is thrown, and then the search for the path below fails the test.
  std::string error;
  try {
    // The limit object lives just for the save; unwinding destroys it before the handler runs.
    const TFileSizeLimit limit(4096);
    ini.UpdateFile();
  } catch (const TIniError& e) {
    error = e.what();
  }

  EXPECT_NE(error.find(path), std::string::npos) << "error: " << error;
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary file left";
}

// A rename the file system refuses (the target is a directory that holds a
// file) leaves no temporary file behind.
TEST(Ini, FailedRenameLeavesNoTemporaryFile) {
  TTempDir dir;
  const std::string target = dir.File("MMSZOLT.ini");
  std::filesystem::create_directory(target);
  WriteBytes(target + "/inside", "x");
  // There is no Read here: it would refuse the folder before UpdateFile is reached.
  TIniFile ini(target);
  ini.WriteString("s", "k", "v");
  EXPECT_THROW(ini.UpdateFile(), TIniError);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"MMSZOLT.ini"});
}

// Saving through a symbolic link (here a relative one, to a file in another
// folder, through a second link) updates the file it names and keeps the
// links, the file's mode and, where the writer may give it away, its owner.
TEST(Ini, SaveThroughALinkUpdatesItsFileAndKeepsModeAndOwner) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  const std::string real = dir.File("real/MMSZOLT.ini");
  WriteBytes(real, "[s]\nk=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // Giving a file to another owner normally takes root, so ownership is checked just for that
  // user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
  }
  // A relative target is resolved from the link's own folder, not from the working directory.
  std::filesystem::create_symlink("real/MMSZOLT.ini", dir.File("middle.ini"));
  std::filesystem::create_symlink("middle.ini", dir.File("MMSZOLT.ini"));

  TIniFile ini(dir.File("MMSZOLT.ini"));
  ini.Read();
  ini.WriteString("s", "k", "2");
  ini.UpdateFile();

  // Renaming a temporary file onto the given path would have put a plain file in the link's place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("MMSZOLT.ini")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("middle.ini")));
  EXPECT_EQ(ReadBytes(real), "[s]\nk=2\n");
  EXPECT_EQ(ModeOf(real), 0640u);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("real")), {}), 1) << "no temporary file left";
}

TEST(Ini, ReadOnlyDirectoryLeavesTheOldFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TTempDir dir;
  const std::string path = dir.File("MMSZOLT.ini");
  WriteBytes(path, "[s]\nk=1\n");
  TIniFile ini(path);
  ini.Read();
  ini.WriteString("s", "k", "2");
  // The file itself stays writable; taking write permission from its folder is what blocks a new
  // file beside it. Overwriting in place would succeed here and fail the test. The mode is put
  // back afterwards so that the folder can be cleaned up.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
  EXPECT_THROW(ini.UpdateFile(), TIniError);
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_EQ(ReadBytes(path), "[s]\nk=1\n");
}

}  // namespace
}  // namespace mmszolt::config

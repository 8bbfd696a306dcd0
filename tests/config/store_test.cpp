// The channel store: reading channel sections with their defaults, writing
// them back around the rest of the file, the scrambled connection strings, the
// channel list, and the published snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config.h"
#include "config/encrypt.h"
#include "config/ini.h"
#include "config/tempdir.h"
#include "support/files.h"

namespace mmszolt::config {
namespace {

using namespace std::string_literals;
using configtest::TFileSizeLimit;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// Expected bytes below are written in terms of the mask, so they follow it if it changes. The
// exemption of '?' in TextNeverStoresABreakOrAnEdgeBlank does not: it fits the one mask that turns
// '?' into a blank.
constexpr unsigned char M = TEncrypt::Mask;

// GoogleTest builds a new fixture for each test, so each starts with a directory of its own and no
// file at Path until Open or the test itself writes one.
class Store : public ::testing::Test {
 protected:
  // Writes the text byte for byte, so line ends are the caller's choice, and then constructs the
  // store, whose constructor already loads the file. A second call replaces the file of the first.
  std::unique_ptr<TMMSZOLTConfig> Open(const std::string& text) {
    WriteBytes(Path, text);
    return std::make_unique<TMMSZOLTConfig>(Path);
  }
  // Lists the numbers in collection order and keeps duplicates, so one comparison checks the
  // count, the order and the PipeNO of the loaded channels.
  std::vector<std::int32_t> Numbers(const TMMSZOLTConfig& config) {
    std::vector<std::int32_t> numbers;
    for (std::size_t i = 0; i < config.Pipes.Count(); ++i) numbers.push_back(config.Pipes.GetItem(i)->PipeNO);
    return numbers;
  }

  // Dir must stay declared before Path: members are initialised in declaration order, and Path's
  // initialiser calls Dir.File.
  TTempDir Dir;
  std::string Path = Dir.File("MMSZOLT.ini");
};

// The test is a prefix match that ignores case and asks for nothing after the prefix, so
// "PipeSettings" counts as a channel section too. A leading blank or a blank inside the prefix
// breaks the match.
TEST(PipeSection, OnlyNamesBeginningWithPipeSet) {
  for (const char* name : {"PipeSet", "PipeSet12", "pipesetA", "PipeSettings", "PIPESET 9"})
    EXPECT_TRUE(IsPipeSection(name)) << name;
  for (const char* name : {"", "PipeSe", "Pipe", "XPipeSet", " PipeSet", "General", "Pipe Set1"})
    EXPECT_FALSE(IsPipeSection(name)) << name;
}

// Sections of every kind are counted from 1: General is 1, PipeSet1 is 2, Other is 3 and pipesetB
// is 4. The last section is the fifth, but its own PipeNO=1 wins over the position, which gives 2,
// 4, 1.
TEST_F(Store, PipeNODefaultsToThePositionAmongAllSections) {
  auto config =
      Open("[General]\r\nx=1\r\n[PipeSet1]\r\nPipeName=a\r\n[Other]\r\n[pipesetB]\r\n[PipeSet9]\r\nPipeNO=1\r\n");
  EXPECT_EQ(Numbers(*config), (std::vector<std::int32_t>{2, 4, 1}));
}

// These are the defaults for keys absent from a file. They differ from a record made by
// Pipes.Add(), which starts with zeros and false, so a channel added in code does not get 300,
// 50000 or the three true Send flags.
TEST_F(Store, EmptySectionTakesEveryReadDefault) {
  auto config = Open("[PipeSet1]\n");
  ASSERT_EQ(config->Pipes.Count(), 1u);
  const TMMSZOLTSetItem& p = *config->Pipes.GetItem(0);
  EXPECT_EQ(p.PipeNO, 1);
  EXPECT_EQ(p.PipeName, "");
  EXPECT_EQ(p.Version, 0);
  EXPECT_EQ(p.ConnStr, "");
  EXPECT_FALSE(p.UseSend);
  EXPECT_FALSE(p.ProcessFail);
  EXPECT_EQ(p.SendThreadCnt, 1);
  EXPECT_TRUE(p.SendMobile);
  EXPECT_TRUE(p.SendUnicome);
  EXPECT_TRUE(p.SendTelecom);
  EXPECT_EQ(p.ScanSendSep, 300);
  EXPECT_EQ(p.QueueLength, 50000);
  EXPECT_EQ(p.FetchCnt, 500);
  EXPECT_EQ(p.SpecialCode, "");
  EXPECT_EQ(p.ValidDay, 3);
  EXPECT_FALSE(p.SpStatus);
}

// A value that does not parse falls back to the key's default, not to zero. Flags are read as
// numbers, and any number but 0 is true.
TEST_F(Store, ValuesAsTheyReadBack) {
  auto config = Open(
      "[PipeSet1]\nUseSend=2\nProcessFail=yes\nSendMobile=\nSendUnicome=0\nVersion=300\nFetchCnt=abc\n"
      "pipename =  name \n"
      "[PipeSet2]\nVersion=-1\nSendTelecom=-3\nScanSendSep=+20\n");
  ASSERT_EQ(config->Pipes.Count(), 2u);
  const TMMSZOLTSetItem& a = *config->Pipes.GetItem(0);
  // 2 is not 0, so the flag is set; "yes" on the next key is no number and leaves the default,
  // false.
  EXPECT_TRUE(a.UseSend);
  EXPECT_FALSE(a.ProcessFail);
  // An empty value counts as no number, so the default true stays; only the explicit 0 of
  // SendUnicome turns a flag off.
  EXPECT_TRUE(a.SendMobile);
  EXPECT_FALSE(a.SendUnicome);
  // Version keeps only the low eight bits: 300 - 256 = 44, and in the second section -1 becomes
  // 255.
  EXPECT_EQ(a.Version, 44);
  EXPECT_EQ(a.FetchCnt, 500);
  // The key was written in lower case with blanks around the value: key names ignore case and
  // values are trimmed.
  EXPECT_EQ(a.PipeName, "name");
  const TMMSZOLTSetItem& b = *config->Pipes.GetItem(1);
  EXPECT_EQ(b.Version, 255);
  EXPECT_TRUE(b.SendTelecom);
  EXPECT_EQ(b.ScanSendSep, 20);
}

// The store does not reject a repeated PipeNO. Lookup by number and the published snapshot must
// agree on which record wins, and both take the earlier one.
TEST_F(Store, SameNumberTwiceLoadsBothAndFindsTheFirst) {
  auto config = Open("[PipeSet1]\nPipeNO=4\nPipeName=first\n[PipeSet2]\nPipeNO=4\nPipeName=second\n");
  EXPECT_EQ(Numbers(*config), (std::vector<std::int32_t>{4, 4}));
  EXPECT_EQ(config->Pipes.FindByPipeNO(4)->PipeName, "first");
  EXPECT_EQ(config->Snapshot(4)->PipeName, "first");
  EXPECT_EQ(config->Pipes.FindByPipeNO(5), nullptr);
}

// Section names are not kept: Save numbers them from 1 by position, so [PipeSettings] becomes
// PipeSet1 and [PipeSet7] becomes PipeSet2. A channel's identity lies in its PipeNO key, which
// survives the renaming.
TEST_F(Store, SectionsAreRenumberedInCollectionOrder) {
  auto config = Open("[PipeSettings]\nPipeNO=5\n[PipeSet7]\nPipeNO=3\n");
  EXPECT_EQ(Numbers(*config), (std::vector<std::int32_t>{5, 3}));
  config->Save();
  TIniFile ini(Path);
  ini.Read();
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"PipeSet1", "PipeSet2"}));
  EXPECT_EQ(ini.ReadValue("PipeSet1", "PipeNO"), "5");
  EXPECT_EQ(ini.ReadValue("PipeSet2", "PipeNO"), "3");
  TMMSZOLTConfig again(Path);
  EXPECT_EQ(Numbers(again), (std::vector<std::int32_t>{5, 3}));
}

// The expected text fixes the order of the keys as well as their values: QueueLength and FetchCnt
// come before ScanSendSep, unlike the order in which the fields are set here.
TEST_F(Store, SavesEveryFieldInKeyOrder) {
  auto config = Open("");
  TMMSZOLTSetItem& p = *config->Pipes.Add();
  p.PipeNO = 3;
  p.PipeName = "彩信一";
  p.Version = 200;
  p.ConnStr = "";
  p.UseSend = true;
  p.ProcessFail = false;
  p.SendThreadCnt = 2;
  p.SendMobile = true;
  p.SendUnicome = false;
  p.SendTelecom = true;
  p.ScanSendSep = 30;
  p.QueueLength = 40000;
  p.FetchCnt = 100;
  p.SpecialCode = "01";
  p.ValidDay = 5;
  p.SpStatus = true;
  config->Save();
  // The name is expected as six bytes, two for each of its three characters, which is GBK and not
  // UTF-8. An empty connection string is written as an empty value and its key stays.
  EXPECT_EQ(
      ReadBytes(Path),
      "[PipeSet1]\r\nPipeNO=3\r\nPipeName=\xB2\xCA\xD0\xC5\xD2\xBB\r\nVersion=200\r\nConnStr=\r\nUseSend=1\r\n"
      "ProcessFail=0\r\nSendThreadCnt=2\r\nSendMobile=1\r\nSendUnicome=0\r\nSendTelecom=1\r\nQueueLength=40000\r\n"
      "FetchCnt=100\r\nScanSendSep=30\r\nSpecialCode=01\r\nValidDay=5\r\nSpStatus=1\r\n");
  TMMSZOLTConfig again(Path);
  ASSERT_EQ(again.Pipes.Count(), 1u);
  const TMMSZOLTSetItem& q = *again.Pipes.GetItem(0);
  EXPECT_EQ(q.PipeName, p.PipeName);
  EXPECT_EQ(q.Version, 200);
  EXPECT_EQ(q.UseSend, true);
  EXPECT_EQ(q.SendUnicome, false);
  EXPECT_EQ(q.QueueLength, 40000);
  EXPECT_EQ(q.SpecialCode, "01");
  EXPECT_EQ(q.ValidDay, 5);
  EXPECT_EQ(q.SpStatus, true);
}

TEST_F(Store, SaveLeavesEveryByteOutsideTheChannelSections) {
  // The head holds what a parse and rewrite would lose: comments, blank lines, spaces around '=',
  // a trailing remark and a line without '='.
  const std::string head = "; MMSZOLT settings\r\n\r\n[General]\r\nSkin = blue ; kept\r\nodd line\r\n\r\n";
  // Lines up to the next header belong to a channel section and go with it.
  const std::string middle = "[Logging]\r\nLevel=3\r\n\t\r\n";
  // The tail mixes in bare LF line ends and has no final line break. Save must leave the LFs
  // alone, yet end the last line before it appends a section.
  const std::string tail = "[Tail]\nlf-only=1\n# note";
  auto config = Open(head + "[PipeSet1]\r\nPipeNO=1\r\n; channel note\r\n\r\n" + middle +
                     "[pipesettings]\r\nPipeNO=2\r\n" + tail);
  // Index 1 is the channel read from [pipesettings]; the one left is PipeNO 1.
  config->Pipes.Delete(1);
  config->Save();
  // Channel sections are taken out where they stood and written again after everything else, so
  // [PipeSet1] moves from the middle to the end. The CRLF after the tail closes its unfinished
  // last line.
  const std::string expected = head + middle + tail + "\r\n" +
                               "[PipeSet1]\r\nPipeNO=1\r\nPipeName=\r\nVersion=0\r\nConnStr=\r\nUseSend=0\r\n"
                               "ProcessFail=0\r\nSendThreadCnt=1\r\nSendMobile=1\r\nSendUnicome=1\r\nSendTelecom=1\r\n"
                               "QueueLength=50000\r\nFetchCnt=500\r\nScanSendSep=300\r\nSpecialCode=\r\nValidDay=3\r\n"
                               "SpStatus=0\r\n";
  EXPECT_EQ(ReadBytes(Path), expected);

  // With no channels left the file is the kept text alone. The CRLF added by the save before is
  // now part of that text, and no second one is added.
  config->Pipes.Clear();
  config->Save();
  EXPECT_EQ(ReadBytes(Path), head + middle + tail + "\r\n");
}

// Save reads the file again and does not write back what Load saw. The section [Added], put there
// after loading, therefore survives, while the channel sections come from memory: PipeNO is 1
// again, not 8.
TEST_F(Store, SaveTakesTheFileAsItIsNow) {
  auto config = Open("[PipeSet1]\nPipeNO=1\n");
  WriteBytes(Path, "[Added]\nby=another tool\n[PipeSet1]\nPipeNO=8\n");
  config->Save();
  TMMSZOLTConfig again(Path);
  EXPECT_EQ(Numbers(again), (std::vector<std::int32_t>{1}));
  // "[Added]\n" is 8 bytes and "by=another tool\n" is 16, so the first 24 bytes are the whole
  // foreign section.
  EXPECT_EQ(ReadBytes(Path).substr(0, 24), "[Added]\nby=another tool\n");
}

TEST_F(Store, MissingFileIsEmptyAndSaveCreatesItOwnerOnly) {
  TMMSZOLTConfig config(Path);
  EXPECT_EQ(config.Pipes.Count(), 0u);
  config.Pipes.Add()->PipeNO = 1;
  config.Save();
  struct stat st {};
  ASSERT_EQ(::stat(Path.c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly read
  // and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Numbers(TMMSZOLTConfig(Path)), (std::vector<std::int32_t>{1}));
}

// The setting is in units of 1024 * 1024 bytes, so 2 gives 2 << 20 = 2097152. Zero, a negative
// number, text or a key in another section gives the default; none of them switches the limit off.
TEST_F(Store, AttachmentLimitFromTheLimitsSection) {
  const struct {
    std::string Text;
    std::uint64_t Limit;
  } cases[] = {
      {"[PipeSet1]\n", DefaultAttachmentLimit},
      {"[limits]\nmaxattachmentmb= 2 \n", 2u << 20},
      {"[Limits]\nMaxAttachmentMB=0\n", DefaultAttachmentLimit},
      {"[Limits]\nMaxAttachmentMB=-5\n", DefaultAttachmentLimit},
      {"[Limits]\nMaxAttachmentMB=lots\n", DefaultAttachmentLimit},
      {"[PipeSet1]\nMaxAttachmentMB=2\n", DefaultAttachmentLimit},  // not a channel's key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Open(c.Text)->AttachmentLimit(), c.Limit);
  }
  // The dialog's save leaves the section alone.
  auto config = Open("[Limits]\r\nMaxAttachmentMB=3\r\n[PipeSet1]\r\nPipeNO=4\r\n");
  config->Save();
  EXPECT_EQ(TMMSZOLTConfig(Path).AttachmentLimit(), 3u << 20);
}

TEST_F(Store, BadFilesNeverFailToLoad) {
  std::string garbage;
  // 7919 is odd, so its multiples modulo 256 run through all 256 byte values in every 256 steps;
  // the text thus holds NULs, line breaks and brackets. The largest product, about 554 million,
  // still fits an int.
  for (int i = 0; i < 70000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  // A header without its closing bracket opens no section. A PipeNO too large for 32 bits is
  // treated as unreadable and falls back to the position, which is 2 behind [x].
  const struct {
    std::string Text;
    std::vector<std::int32_t> Numbers;
  } cases[] = {
      {garbage, {}},
      {"[PipeSet1]\nPipeName=" + std::string(3 * 1024 * 1024, 'n') + "\nPipeNO=6", {6}},  // no final newline
      {"[PipeSet1\nPipeNO=6\n", {}},
      {"PipeNO=6\nUseSend=1\n[PipeSet]\n", {1}},
      {"[x]\n[PipeSet1]\nPipeNO=99999999999\n", {2}},
      {"\r\n\r\n\n\r", {}},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters because one case is over 3 MB long and would swamp a failure message.
    SCOPED_TRACE(c.Text.substr(0, 40));
    std::unique_ptr<TMMSZOLTConfig> config;
    ASSERT_NO_THROW(config = Open(c.Text));
    EXPECT_EQ(Numbers(*config), c.Numbers);
  }
  EXPECT_FALSE(Open(cases[3].Text)->Pipes.GetItem(0)->UseSend) << "keys outside any section";
}

// Why no channel was read is kept until a log sink comes with the host
// context, and then taken once, naming the file.
TEST_F(Store, LoadProblemIsTakenOnceNamingTheFile) {
  // Stands in for a caller with a log: an empty string means there is nothing to report and must
  // not become an empty log line.
  const auto logged = [](TMMSZOLTConfig& config) {
    std::vector<std::string> lines;
    if (std::string line = config.TakeLoadProblem(); !line.empty()) lines.push_back(line);
    return lines;
  };
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  // An existing file without any channel section is reported, and so is a path that cannot be read
  // as a file. A file that does not exist is not, since that is simply an empty store.
  const struct {
    std::string Path;
    std::string Text;  // written to Path when not empty
    std::string Says;  // nothing logged when empty
  } cases[] = {
      {Dir.Path(), "", "是一个目录"},
      {Path, garbage, "没有通道配置节"},
      {Path, "[PipeSet1]\r\n", ""},
      {Dir.File("none.ini"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " " + c.Says);
    if (!c.Text.empty()) WriteBytes(c.Path, c.Text);
    TMMSZOLTConfig config(c.Path);
    const std::vector<std::string> lines = logged(config);
    if (c.Says.empty()) {
      // lines[0] is evaluated only when the expectation fails, and then the vector is not empty.
      EXPECT_TRUE(lines.empty()) << lines[0];
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.Path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.Says), std::string::npos) << lines[0];
    EXPECT_TRUE(logged(config).empty()) << "once";
    // Taking the text clears it, but Load looks at the file afresh and records the problem again.
    config.Load();
    EXPECT_EQ(logged(config).size(), 1u) << "again after the next Load";
  }
}

// Loading swallows the read error, but Save needs the present content to keep what lies outside
// the channel sections, so it throws when it cannot get it.
TEST_F(Store, UnreadableFileLoadsEmptyButSaveRefuses) {
  TMMSZOLTConfig config(Dir.Path());  // a directory in place of the file
  EXPECT_EQ(config.Pipes.Count(), 0u);
  EXPECT_THROW(config.Save(), TIniError);
}

TEST(Scramble, Rules) {
  // The plain byte whose XOR with the mask is a blank.
  const unsigned char blankSource = M ^ 0x20;
  // Each byte is XORed with M, with three exceptions. A byte equal to M would give NUL and becomes
  // 'A'. At the end, a result that is a blank becomes 0xFF, and a plain 0xFF becomes blankSource,
  // so that a second pass undoes the first. At the start neither end rule applies.
  const struct {
    std::string Plain;
    std::string Stored;
  } cases[] = {
      {"", ""},
      {"ab", {static_cast<char>('a' ^ M), static_cast<char>('b' ^ M)}},
      {{static_cast<char>(M), 'x'}, {'A', static_cast<char>('x' ^ M)}},
      {{'x', static_cast<char>(M)}, {static_cast<char>('x' ^ M), 'A'}},
      {{'x', static_cast<char>(blankSource)}, {static_cast<char>('x' ^ M), '\xFF'}},
      {{'x', '\xFF'}, {static_cast<char>('x' ^ M), static_cast<char>(blankSource)}},
      {{static_cast<char>(blankSource), 'x'}, {' ', static_cast<char>('x' ^ M)}},
      {{'\xFF', 'x'}, {static_cast<char>(0xFF ^ M), static_cast<char>('x' ^ M)}},
  };
  for (const auto& c : cases) EXPECT_EQ(TEncrypt::Scramble(c.Plain), c.Stored) << c.Plain;
}

// The exceptions to the round trip: the byte M (as 'A' XOR M) and NUL (as 'A')
// anywhere; at the end M XOR 0xFF (as M XOR 0x20) and a blank (as 0xFF), since
// the stored form cannot tell a last blank from a last 0xFF.
TEST(Scramble, EveryPlainByteComesBackButTheDocumentedOnes) {
  // Gives the byte expected after two passes. M is stored as 'A', which the second pass XORs; NUL
  // is stored as M, which the second pass turns into 'A'. The two end cases meet the 0xFF and
  // blank rules on the second pass.
  const auto back = [](int b, bool last) {
    if (b == M) return static_cast<char>('A' ^ M);
    if (b == 0) return 'A';
    if (last && b == (M ^ 0xFF)) return static_cast<char>(M ^ 0x20);
    if (last && b == ' ') return '\xFF';
    return static_cast<char>(b);
  };
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Here the byte stands in the middle, where only the two losses for M and NUL apply; the next
    // check puts it last, where the end rules join in.
    EXPECT_EQ(TEncrypt::Scramble(TEncrypt::Scramble(std::string{'x', c, 'y'})), (std::string{'x', back(b, false), 'y'}))
        << b;
    EXPECT_EQ(TEncrypt::Scramble(TEncrypt::Scramble(std::string{'x', c})), (std::string{'x', back(b, true)})) << b;
  }
}

// Printable ASCII and GBK text never scramble to a byte the file cannot hold:
// no NUL, CR or LF anywhere, no blank or tab at either end (but for a first
// '?', which begins no connection string).
TEST(Scramble, TextNeverStoresABreakOrAnEdgeBlank) {
  const auto edgeBlank = [](char c) { return c == ' ' || c == '\t'; };
  for (int b = 0x20; b < 0xFF; ++b) {
    if (b == 0x7F) continue;
    const char c = static_cast<char>(b);
    // Three copies put the byte at the start, in the middle and at the end of one text, so a
    // single call covers all three positions.
    const std::string stored = TEncrypt::Scramble(std::string{c, c, c});
    for (char s : stored) EXPECT_TRUE(s != '\0' && s != '\r' && s != '\n') << b;
    if (b != '?') {
      EXPECT_FALSE(edgeBlank(stored.front())) << b;
    }
    // No exemption for '?' is needed here, because a final blank is replaced by 0xFF.
    EXPECT_FALSE(edgeBlank(stored.back())) << b;
  }
}

// A scrambled form with a blank or tab at either end is stored between two
// 0xE0 bytes, so that the INI reader's trimming cannot take it; every other
// value keeps the form it always had, and every stored form written before
// reads as it always did.
TEST(Scramble, StoredFormsReadBackExactly) {
  const auto trimmed = [](char c) { return c == ' ' || c == '\t'; };
  // Starts at 1 because NUL comes back as 'A' and could not pass the comparison with the plain
  // text.
  for (int b = 1; b < 256; ++b) {
    if (b == M) continue;  // M never comes back (as 'A' XOR M), stored as before
    const char c = static_cast<char>(b);
    for (const std::string& plain :
         {std::string{c}, std::string{c, 'x'}, std::string{'x', c}, std::string{c, 'x', c}}) {
      const std::string old = TEncrypt::Scramble(plain);
      const std::string stored = TEncrypt::Store(plain);
      const bool edge = trimmed(old.front()) || trimmed(old.back());
      // Store may differ from Scramble only where trimming would do harm; otherwise the bytes in
      // existing files would change for no gain.
      EXPECT_EQ(stored == old, !edge) << b;
      EXPECT_FALSE(trimmed(stored.front()) || trimmed(stored.back())) << b;
      EXPECT_EQ(TEncrypt::Load(old), TEncrypt::Scramble(old)) << b << ": a form written before reads the same";
      // char may be signed, so the byte is masked to 0..255 before it is compared with the int M ^
      // 0xFF.
      if (plain.back() != ' ' && (plain.back() & 0xFF) != (M ^ 0xFF)) {  // the documented losses at the end
        EXPECT_EQ(TEncrypt::Load(stored), plain) << b;
      }
    }
  }
}

TEST_F(Store, ConnectionStringsThroughTheFile) {
  const std::string plain = "Provider=PostgreSQL;Host=db;Password=\xC3\xDC\xC2\xEB";
  // The last byte would be stored as a blank, which trimming would remove, so 0xFF is expected in
  // the file instead.
  const std::string endsBlankSource = "Data Source=x"s + static_cast<char>(M ^ 0x20);
  const std::string endsFF = "Data Source=x\xFF";
  const std::string beginsBlankSource = "?password";  // scrambles to a first blank
  const std::string tabsAtBothEnds =
      "\x16"
      "Data Source=x\x16";  // scrambles to a tab at each end
  auto config = Open("");
  for (const std::string& connStr : {plain, endsBlankSource, endsFF, beginsBlankSource, tabsAtBothEnds}) {
    TMMSZOLTSetItem& p = *config->Pipes.Add();
    // Count already includes the record just added, so the numbers run from 1 to 5.
    p.PipeNO = static_cast<std::int32_t>(config->Pipes.Count());
    p.ConnStr = connStr;
  }
  config->Save();
  TIniFile ini(Path);
  ini.Read();
  // This text has no blank or tab at the ends of its scrambled form, so it is stored without the
  // enclosing bytes and equals Scramble's result.
  EXPECT_EQ(ini.ReadValue("PipeSet1", "ConnStr"), TEncrypt::Scramble(plain));
  EXPECT_EQ(ini.ReadValue("PipeSet2", "ConnStr")->back(), '\xFF');
  EXPECT_EQ(ini.ReadValue("PipeSet3", "ConnStr")->back(), static_cast<char>(M ^ 0x20));
  EXPECT_EQ(ReadBytes(Path).find("Provider"), std::string::npos);

  TMMSZOLTConfig again(Path);
  ASSERT_EQ(again.Pipes.Count(), 5u);
  EXPECT_EQ(again.Pipes.GetItem(0)->ConnStr, plain);
  EXPECT_EQ(again.Pipes.GetItem(1)->ConnStr, endsBlankSource);
  EXPECT_EQ(again.Pipes.GetItem(2)->ConnStr, endsFF);
  EXPECT_EQ(again.Pipes.GetItem(3)->ConnStr, beginsBlankSource);
  EXPECT_EQ(again.Pipes.GetItem(4)->ConnStr, tabsAtBothEnds);
}

// Comma and semicolon separate the fields and the channels of the list, so they are dropped from
// names: "A,B;C" becomes "ABC". The comma after the number stays even when nothing is left of the
// name, as in "10,". In GBK a second byte is 0x40 or above, so dropping these two cannot split a
// character.
TEST(PipeList, Texts) {
  const struct {
    std::vector<std::pair<std::int32_t, std::string>> Channels;
    std::string Expected;
  } cases[] = {
      {{}, ""},
      {{{1, "A,B;C"}, {2, "D"}}, "1,ABC;2,D"},
      {{{-3, ""}, {10, ",;,;"}}, "-3,;10,"},
      {{{7, "通道,七"}}, "7,通道七"},
  };
  for (const auto& c : cases) {
    TMMSZOLTSet pipes;
    for (const auto& [no, name] : c.Channels) {
      TMMSZOLTSetItem& item = *pipes.Add();
      item.PipeNO = no;
      item.PipeName = name;
    }
    EXPECT_EQ(GetPipeList(pipes), c.Expected);
  }
}

// One channel with the flag is enough, wherever it stands: UseSend is set on the second and
// ProcessFail later on the first. An empty list gives false.
TEST(PipeFlags, AnyChannel) {
  TMMSZOLTSet pipes;
  EXPECT_FALSE(AnyUseSend(pipes));
  EXPECT_FALSE(AnyProcessFail(pipes));
  pipes.Add();
  pipes.Add()->UseSend = true;
  EXPECT_TRUE(AnyUseSend(pipes));
  EXPECT_FALSE(AnyProcessFail(pipes));
  pipes.GetItem(0)->ProcessFail = true;
  EXPECT_TRUE(AnyProcessFail(pipes));
}

// The numbers all differ, so two swapped fields show, and the flags are true against a new
// record's false. Assign(nullptr) must leave the target as it was.
TEST(SetItem, AssignCopiesAllSixteenFields) {
  TMMSZOLTSetItem source;
  source.PipeNO = 9;
  source.PipeName = "n";
  source.Version = 7;
  source.ConnStr = "c";
  source.UseSend = source.ProcessFail = source.SendMobile = source.SendUnicome = source.SendTelecom = source.SpStatus =
      true;
  source.SendThreadCnt = 2;
  source.ScanSendSep = 3;
  source.QueueLength = 4;
  source.FetchCnt = 5;
  source.SpecialCode = "s";
  source.ValidDay = 6;
  TMMSZOLTSetItem target;
  target.Assign(&source);
  target.Assign(nullptr);
  EXPECT_EQ(target.PipeNO, 9);
  EXPECT_EQ(target.PipeName, "n");
  EXPECT_EQ(target.Version, 7);
  EXPECT_EQ(target.ConnStr, "c");
  EXPECT_TRUE(target.UseSend && target.ProcessFail && target.SendMobile && target.SendUnicome && target.SendTelecom &&
              target.SpStatus);
  EXPECT_EQ(target.SendThreadCnt, 2);
  EXPECT_EQ(target.ScanSendSep, 3);
  EXPECT_EQ(target.QueueLength, 4);
  EXPECT_EQ(target.FetchCnt, 5);
  EXPECT_EQ(target.SpecialCode, "s");
  EXPECT_EQ(target.ValidDay, 6);
}

TEST(Set, AddGetDelete) {
  TMMSZOLTSet pipes;
  TMMSZOLTSetItem* first = pipes.Add();
  EXPECT_EQ(first->PipeNO, 0);
  EXPECT_FALSE(first->SendMobile);  // a new record is all zero, empty or false
  pipes.Add()->PipeNO = 2;
  pipes.Add()->PipeNO = 3;
  // Deleting closes the gap, so the record with PipeNO 3 moves from index 2 to 1, and index 2, now
  // equal to Count, is out of range.
  pipes.Delete(1);
  ASSERT_EQ(pipes.Count(), 2u);
  EXPECT_EQ(pipes.GetItem(1)->PipeNO, 3);
  EXPECT_THROW(pipes.GetItem(2), std::out_of_range);
  EXPECT_THROW(pipes.Delete(2), std::out_of_range);
}

TEST_F(Store, SnapshotsFollowLoadAndSave) {
  auto config = Open("[PipeSet1]\nPipeNO=1\nFetchCnt=10\n[PipeSet2]\nPipeNO=2\n");
  EXPECT_EQ(config->Snapshot(3), nullptr);
  // Held across the edits and the save below to show that publishing puts a new record in place
  // and does not write into the old one.
  const TChannelSnapshot first = config->Snapshot(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FetchCnt, 10);

  config->Pipes.FindByPipeNO(1)->FetchCnt = 20;  // edits in place are not seen before Save
  EXPECT_EQ(config->Snapshot(1)->FetchCnt, 10);
  config->Pipes.Delete(1);
  config->Save();
  EXPECT_EQ(config->Snapshot(1)->FetchCnt, 20);
  EXPECT_EQ(first->FetchCnt, 10) << "a snapshot never changes";
  ASSERT_NE(config->Snapshot(2), nullptr) << "a deleted channel keeps its last snapshot";

  WriteBytes(Path, "[PipeSet1]\nPipeNO=1\nFetchCnt=30\n");
  // Load replaces the records in memory with the file's and publishes them at once, without a
  // Save.
  config->Load();
  EXPECT_EQ(config->Snapshot(1)->FetchCnt, 30);
}

TEST_F(Store, FailedSaveNamesTheFileAndPublishesNothing) {
  auto config = Open("[PipeSet1]\nPipeNO=1\nFetchCnt=10\n");
  const std::string before = ReadBytes(Path);
  config->Pipes.GetItem(0)->FetchCnt = 20;
  // The name alone is 65536 bytes, far over the limit of 4096 set below, so the write must break
  // off part way.
  config->Pipes.GetItem(0)->PipeName = std::string(64 * 1024, 'x');

  std::string error;
  try {
    // The limit lives only inside the try block, so it is lifted during unwinding, before the
    // checks run. It also ignores SIGXFSZ; otherwise the oversized write would end the process
    // instead of failing.
    const TFileSizeLimit limit(4096);
    config->Save();
  } catch (const std::exception& e) {
    error = e.what();
  }

  EXPECT_NE(error.find(Path), std::string::npos) << "error: " << error;
  // The old file must be intact to the byte, and the snapshot must still show 10: publishing comes
  // after a successful write, so readers never see values that are not on disk.
  EXPECT_EQ(ReadBytes(Path), before);
  EXPECT_EQ(config->Snapshot(1)->FetchCnt, 10);
}

TEST(DefaultIni, BesideTheExecutable) {
  // On Linux this link names the running program, so the expectation does not depend on the
  // working directory. The substring keeps the final slash.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(DefaultIniPath(), exe.substr(0, exe.rfind('/') + 1) + "MMSZOLT.ini");
}

}  // namespace
}  // namespace mmszolt::config

// Hostile inputs through the real readers: INI garbage through the channel
// store, malformed and unknown-provider connection strings through
// db::Connection, malformed and huge frame markup through the frame parser,
// NUL bytes and invalid GBK through the content document builder. Each gives
// its defaults or a clear error, never a crash, and spoils nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/frames.h"
#include "config/config.h"
#include "db/db.h"
#include "send/document.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

using config::TMMSZOLTConfig;
using config::TMMSZOLTSetItem;
using test::TTempDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A well-formed channel that every garbage case keeps beside it.
const std::string GoodChannel =
    "[PipeSet9]\r\nPipeNO=9\r\nPipeName=good\r\nUseSend=1\r\nSendThreadCnt=3\r\nSpecialCode=106\r\n";

struct TIniCase {
  const char* Name;
  std::string Bytes;
  std::size_t Channels;  // besides the good one
  // Expected fields of the first garbage channel, when there is one.
  std::int32_t PipeNO = 0;
  std::int32_t SendThreadCnt = 1;
  std::int32_t ScanSendSep = 300;
  bool UseSend = false;
};

class IniGarbage : public testing::TestWithParam<TIniCase> {};

TEST_P(IniGarbage, LoadsDefaultsAndKeepsTheGoodChannel) {
  const TIniCase& c = GetParam();
  TTempDir dir;
  const std::string path = dir.File("MMSZOLT.ini");
  WriteFile(path, c.Bytes + "\r\n" + GoodChannel);

  TMMSZOLTConfig config(path);
  ASSERT_EQ(config.Pipes.Count(), c.Channels + 1);
  const TMMSZOLTSetItem* good = config.Pipes.FindByPipeNO(9);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->PipeName, "good");
  EXPECT_TRUE(good->UseSend);
  EXPECT_EQ(good->SendThreadCnt, 3);
  EXPECT_EQ(good->SpecialCode, "106");
  if (c.Channels > 0) {
    const TMMSZOLTSetItem* first = config.Pipes.GetItem(0);
    EXPECT_EQ(first->PipeNO, c.PipeNO);
    EXPECT_EQ(first->SendThreadCnt, c.SendThreadCnt);
    EXPECT_EQ(first->ScanSendSep, c.ScanSendSep);
    EXPECT_EQ(first->UseSend, c.UseSend);
  }
  // Saving what was loaded and loading again gives the same channels.
  config.Save();
  TMMSZOLTConfig again(path);
  ASSERT_EQ(again.Pipes.Count(), config.Pipes.Count());
  for (std::size_t i = 0; i < again.Pipes.Count(); ++i) {
    EXPECT_EQ(again.Pipes.GetItem(i)->PipeNO, config.Pipes.GetItem(i)->PipeNO);
    EXPECT_EQ(again.Pipes.GetItem(i)->ConnStr, config.Pipes.GetItem(i)->ConnStr);
  }
}

std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 37 + 11) % 256 == '\n' ? 'x' : (i * 37 + 11) % 256);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniGarbage,
    testing::Values(
        TIniCase{"Empty", "", 0}, TIniCase{"BinaryNoSection", Binary(), 0},
        TIniCase{"NulBytes", std::string("[\0]\r\nPipeNO=\0\r\n", 16), 0},
        // A channel section whose values are all wrong: each falls back to its default.
        TIniCase{"BadNumbers",
                 "[PipeSet1]\r\nPipeNO=one\r\nSendThreadCnt=99999999999\r\nScanSendSep=3e2\r\nUseSend=yes\r\n", 1, 1, 1,
                 300, false},
        TIniCase{"SignsAndBlanks", "[pipeset1]\r\n  PipeNO = +4 \r\n\tSendThreadCnt=\t-2\r\nUseSend=7\r\n", 1, 4, -2,
                 300, true},
        TIniCase{"HeaderWithoutBracket", "[PipeSet1\r\nPipeNO=5\r\n", 0},
        TIniCase{"LoneCarriageReturns", "[PipeSet1]\rPipeNO=5\r\r\nScanSendSep=0\r\n", 1, 1, 1, 0, false},
        TIniCase{"HugeLine", "[PipeSet1]\r\nPipeName=" + std::string(10 << 20, 'a') + "\r\nPipeNO=2\r\n", 1, 2, 1, 300,
                 false},
        TIniCase{"Invalid GBK", "[PipeSet1]\r\nPipeNO=3\r\nPipeName=\x81\x7f\xff\xfe\x80\r\nConnStr=\xff\r\n", 1, 3, 1,
                 300, false}),
    [](const testing::TestParamInfo<TIniCase>& info) {
      std::string name = info.param.Name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(IniGarbage, DirectoryInPlaceOfTheFileGivesNoChannels) {
  TTempDir dir;
  const std::string path = dir.File("MMSZOLT.ini");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  TMMSZOLTConfig config(path);
  EXPECT_EQ(config.Pipes.Count(), 0u);
  config.Pipes.Add()->PipeNO = 1;
  EXPECT_THROW(config.Save(), std::exception);  // an error naming the file, not a crash
}

// Connection strings: every bad one is a db::Error whose text says what is
// wrong and never shows the password.
struct TConnCase {
  const char* Name;
  std::string Text;
  std::string Expected;  // a piece of the message
};

class BadConnectionString : public testing::TestWithParam<TConnCase> {};

constexpr const char* Secret = "Pw7secret";

TEST_P(BadConnectionString, OpenFailsWithAClearErrorWithoutThePassword) {
  const TConnCase& c = GetParam();
  db::Connection connection(c.Text);
  try {
    connection.Open();
    FAIL() << "opened " << c.Text;
  } catch (const db::Error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    EXPECT_EQ(message.find(Secret), std::string::npos) << message;
  }
  EXPECT_FALSE(connection.Connected());
  // A statement on it meets the same error instead of crashing.
  db::Query query(connection);
  query.SetSQL("select 1");
  EXPECT_THROW(query.Open(), db::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConnectionString,
    testing::Values(
        TConnCase{"Empty", "", "no Provider"},
        TConnCase{"NoProvider", std::string("Data Source=/tmp/x.db;Password=") + Secret, "no Provider"},
        TConnCase{"NoEquals", std::string("Provider=SQLite;garbage;Password=") + Secret, "has no '='"},
        TConnCase{"NoKey", std::string("Provider=SQLite;=v;Password=") + Secret, "has no key"},
        TConnCase{"OpenQuote", std::string("Provider=PostgreSQL;Password='") + Secret, "no closing quote"},
        TConnCase{"TextAfterQuote", std::string("Provider=PostgreSQL;Password=\"") + Secret + "\"x",
                  "text after the quoted value"},
        TConnCase{"UnknownProvider", std::string("Provider=SQLOLEDB;Password=") + Secret,
                  "Provider 'SQLOLEDB' (OLE DB, SQL Server)"},
        TConnCase{"OracleProvider", std::string("Provider=OraOLEDB.Oracle.1;Password=") + Secret, "not available"},
        TConnCase{"SqliteMissingDirectory",
                  std::string("Provider=SQLite;Data Source=/nonexistent/dir/x.db;Password=") + Secret, ""},
        TConnCase{"PostgresNobodyListening",
                  std::string("Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=u;Password=") + Secret,
                  ""}),
    [](const testing::TestParamInfo<TConnCase>& info) { return std::string(info.param.Name); });

using test::Frame;

struct TFrameCase {
  const char* Name;
  std::string Content;
  std::vector<std::string> Texts;  // of the frames, in order
};

class MalformedFrames : public testing::TestWithParam<TFrameCase> {};

TEST_P(MalformedFrames, ParseWithoutErrorAndLoseNoNeighbour) {
  const TFrameCase& c = GetParam();
  // A sound frame before and a text frame after the hostile part stay whole.
  const std::string content = Frame("", "a.amr", "") + c.Content + Frame("b.jpg", "", "after");
  std::unique_ptr<TMMSFrame> frames;
  ASSERT_NO_THROW(frames = TSmsMgr::CreateMMSFrame(content));
  ASSERT_EQ(frames->Count(), c.Texts.size() + 2);
  EXPECT_EQ(frames->Items(0).Sound, "a.amr");
  for (std::size_t i = 0; i < c.Texts.size(); ++i) EXPECT_EQ(frames->Items(i + 1).Text, c.Texts[i]) << i;
  const TMMSFrameItem& last = frames->Items(frames->Count() - 1);
  EXPECT_EQ(last.Image, "b.jpg");
  EXPECT_EQ(last.Text, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFrames,
    testing::Values(TFrameCase{"CrLfSeparatorIsText", "\r\n$framesep$\r\nx", {}},
                    TFrameCase{"EmptyBodies", "\r$framesep$\r\r$framesep$\r", {}},
                    TFrameCase{"NoMarkers", "\r$framesep$\rjust words", {"just words"}},
                    TFrameCase{"UnclosedSound", "\r$framesep$\r$frameimage:$\r$framesound:c.amr", {"c.amr"}},
                    TFrameCase{"NulAndHighBytes",
                               "\r$framesep$\r" + std::string("\0\xff\x80<&>", 6),
                               {std::string("\0\xff\x80<&>", 6)}},
                    TFrameCase{"TruncatedSeparator", "\r$frames", {}},
                    // The first marker's value runs to the first "$" CR: the second marker is the image.
                    TFrameCase{"MarkerInValue", "\r$framesep$\r$frameimage:$frameimage:$\r", {""}}),
    [](const testing::TestParamInfo<TFrameCase>& info) { return std::string(info.param.Name); });

TEST(HugeFrames, TenMegabytesParseWhole) {
  // One 10 MB text, and 100,000 small frames: both parse in one pass.
  const std::string big(10 << 20, 'x');
  const auto one = TSmsMgr::CreateMMSFrame(Frame("", "", big));
  ASSERT_EQ(one->Count(), 1u);
  EXPECT_EQ(one->Items(0).Text.size(), big.size());

  std::string many;
  for (int i = 0; i < 100000; ++i) many += Frame("", "", "t");
  const auto frames = TSmsMgr::CreateMMSFrame(many);
  EXPECT_EQ(frames->Count(), 100000u);
}

// The content document: NUL bytes and invalid GBK in the texts.
TEST(DocumentBadBytes, TextsKeepEveryByteAndTheDocumentStaysWhole) {
  const std::vector<std::string> texts = {std::string("a\0b", 3), "\x81", "\xff\xfe\x80\x7f", "<\x81<>", ""};
  std::vector<std::string> entries = {send::ImageEntry(1, 77, "\xc3\xbb.jpg")};
  for (const std::string& t : texts) entries.push_back(send::TextEntry(2, t));
  const std::string document = send::BuildContentDocument("99", entries);

  EXPECT_TRUE(document.starts_with("<MMSContent>\r\n<SerialNo>99</SerialNo>\r\n"));
  EXPECT_TRUE(document.ends_with("</MMSContent>"));
  EXPECT_NE(document.find(std::string("<Content>a\0b</Content>", 22)), std::string::npos);
  EXPECT_NE(document.find("<Content>\xff\xfe\x80\x7f</Content>"), std::string::npos);
  // A lone lead byte cannot swallow the markup after it.
  EXPECT_NE(document.find("<Content>&lt;\x81&lt;&gt;</Content>"), std::string::npos);
  std::size_t subContents = 0;
  for (std::size_t at = document.find("<SubContent>"); at != std::string::npos;
       at = document.find("<SubContent>", at + 1))
    ++subContents;
  EXPECT_EQ(subContents, entries.size());
  EXPECT_EQ(send::StoredForm(send::StoredForm(document)), send::StoredForm(document));
}

}  // namespace
}  // namespace mmszolt

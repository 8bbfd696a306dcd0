// The submission journal's file: what survives a reopen, what a damaged file
// gives, compaction, and one object per file within the process.
#include "send/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/files.h"

namespace mmszolt::send::test {
namespace {

using mmszolt::test::ReadBytes;
using mmszolt::test::TTempDir;
using mmszolt::test::WriteBytes;

TJournalRecord Rec(std::int64_t serial, std::int64_t sendSerial, std::int32_t thread = 1, std::int32_t order = 3) {
  return {thread, serial, sendSerial, order};
}

TEST(SubmissionJournal, OpenRecordsSurviveAReopenAndClosedOnesDoNot) {
  TTempDir dir;
  const std::string path = dir.File("Journal/MMSZOLT_7.journal");  // the folder is made
  {
    TSubmissionJournal journal(path, false);
    EXPECT_TRUE(journal.TakeLeftOpen().empty());
    journal.Open(Rec(1, 101));
    journal.Open(Rec(2, 102, 2, 5));
    journal.Open(Rec(3, 103));
    journal.Close(1, 101);
    journal.Close(3, 103);
    journal.Close(3, 103);  // already closed: nothing written
    journal.Close(9, 999);  // never opened
    journal.Open(Rec(4, 104));
    journal.Open(Rec(4, 105));
    journal.Open(Rec(5, 106));
    journal.CloseMessage(4);  // both of its records
    journal.CloseMessage(5);
    journal.CloseMessage(5);
    EXPECT_EQ(journal.OpenCount(), 1u);
  }
  TSubmissionJournal again(path, false);
  EXPECT_TRUE(again.TakeProblems().empty());
  EXPECT_EQ(again.TakeLeftOpen(), std::vector<TJournalRecord>{Rec(2, 102, 2, 5)});
  EXPECT_TRUE(again.TakeLeftOpen().empty()) << "handed out once";
  EXPECT_EQ(again.OpenCount(), 1u) << "still open until reconciled";
  again.Close(2, 102);
  again.Flush();
  EXPECT_EQ(TSubmissionJournal(path, false).TakeLeftOpen().size(), 0u);
  // 6 opens, 5 closes, then the last close; nothing for the repeated closes.
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 12);
}

// The lines as files already written hold them: fields in decimal, the CRC-32
// of the body in eight lower-case hex digits.
TEST(SubmissionJournal, LinesKeepTheirFormat) {
  EXPECT_EQ(TSubmissionJournal::OpenLine({3, 9001, 9003, 2}), "O 3 9001 9003 2 bc78fc63\n");
  EXPECT_EQ(TSubmissionJournal::CloseLine(9001, 9003), "C 9001 9003 0375b326\n");
  EXPECT_EQ(TSubmissionJournal::OpenLine({2147483647, INT64_MIN, INT64_MAX, -1}),
            "O 2147483647 -9223372036854775808 9223372036854775807 -1 bb6fed04\n");
}

// What a killed process leaves: every open, and the closes written with a
// later open, at a flush, or once enough of them wait; the file is read while
// the journal is still in use, as the next start would read it.
TEST(SubmissionJournal, ClosesGoWithTheNextOpenOrAFlush) {
  TTempDir dir;
  const std::string path = dir.File("j.journal");
  const auto leftOpen = [&] { return TSubmissionJournal(path + ".copy", false).TakeLeftOpen().size(); };
  const auto copy = [&] { WriteBytes(path + ".copy", ReadBytes(path)); };
  TSubmissionJournal journal(path, false);
  journal.Open(Rec(1, 11));
  journal.Open(Rec(2, 12));
  journal.Close(1, 11);
  copy();
  EXPECT_EQ(leftOpen(), 2u) << "the close waits";
  journal.Open(Rec(3, 13));
  copy();
  EXPECT_EQ(leftOpen(), 2u) << "written before the next open";
  journal.CloseMessage(2);
  journal.Flush();
  copy();
  EXPECT_EQ(leftOpen(), 1u);
  for (std::int64_t i = 100; i < 100 + static_cast<std::int64_t>(TSubmissionJournal::PendingLimit); ++i) {
    journal.Open(Rec(i, i));
  }
  for (std::int64_t i = 100; i < 100 + static_cast<std::int64_t>(TSubmissionJournal::PendingLimit); ++i) {
    journal.Close(i, i);
  }
  copy();
  EXPECT_EQ(leftOpen(), 1u) << "written once the limit is reached";
}

TEST(SubmissionJournal, DamagedRecordsAreIgnoredWithAProblemLine) {
  const std::string good = TSubmissionJournal::OpenLine(Rec(1, 11));
  std::string flipped = TSubmissionJournal::OpenLine(Rec(2, 12));
  flipped[2] = '7';  // the thread number changed under its checksum
  const std::string torn = TSubmissionJournal::OpenLine(Rec(3, 13)).substr(0, 9);
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::vector<TJournalRecord> LeftOpen;
    std::size_t Problems;
  };
  const TCase cases[] = {
      {"torn last record", good + torn, {Rec(1, 11)}, 1},
      {"bad checksum in the middle",
       good + flipped + TSubmissionJournal::OpenLine(Rec(4, 14)),
       {Rec(1, 11), Rec(4, 14)},
       1},
      {"not a journal", "hello\nworld\n", {}, 2},
      {"empty file", "", {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = dir.File("j.journal");
    WriteBytes(path, c.Bytes);
    {
      TSubmissionJournal journal(path, false);
      EXPECT_EQ(journal.TakeLeftOpen(), c.LeftOpen);
      const std::vector<std::string> problems = journal.TakeProblems();
      EXPECT_EQ(problems.size(), c.Problems);
      for (const std::string& p : problems) EXPECT_NE(p.find(path), std::string::npos) << p;
      // A record written after a torn tail starts a line of its own.
      journal.Open(Rec(5, 15));
    }
    TSubmissionJournal again(path, false);
    EXPECT_TRUE(again.TakeProblems().empty());
    std::vector<TJournalRecord> expected = c.LeftOpen;
    expected.push_back(Rec(5, 15));
    EXPECT_EQ(again.TakeLeftOpen(), expected);
  }
}

TEST(SubmissionJournal, ClosedRecordsAreCompactedAway) {
  TTempDir dir;
  const std::string path = dir.File("j.journal");
  TSubmissionJournal journal(path, false);
  journal.Open(Rec(1, 1));  // stays open throughout
  for (std::int64_t i = 2; i < 20000; ++i) {
    journal.Open(Rec(i, i + 1000000));
    journal.Close(i, i + 1000000);
  }
  EXPECT_LT(std::filesystem::file_size(path), 4096u * 40) << "rewritten with the open records";
  journal.Open(Rec(30000, 30001));
  TSubmissionJournal reread(path, false);
  EXPECT_TRUE(reread.TakeProblems().empty());
  EXPECT_EQ(reread.TakeLeftOpen(), (std::vector<TJournalRecord>{Rec(1, 1), Rec(30000, 30001)}));
}

TEST(SubmissionJournal, WorkersOfOneProcessShareTheFile) {
  TTempDir dir;
  const std::string path = dir.File("j.journal");
  {
    auto a = JournalFor(path, true);
    auto b = JournalFor(path, true);
    EXPECT_EQ(a.get(), b.get());
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t) {
      threads.emplace_back([&, t] {
        for (std::int64_t i = 0; i < 250; ++i) {
          const std::int64_t serial = t * 100000 + i;
          a->Open(Rec(serial, serial, t));
          if (i % 2 == 0) a->Close(serial, serial);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(a->OpenCount(), 500u);
  }
  // Once nobody holds it, the next one reads the file afresh.
  auto fresh = JournalFor(path, false);
  EXPECT_TRUE(fresh->TakeProblems().empty());
  EXPECT_EQ(fresh->TakeLeftOpen().size(), 500u);
}

// Workers append side by side while the file is rewritten under them: every
// record still open is in the file, and nothing closed or damaged is.
TEST(SubmissionJournal, AppendsOfManyWorkersSurviveRewrites) {
  TTempDir dir;
  const std::string path = dir.File("j.journal");
  std::vector<TJournalRecord> kept;
  {
    TSubmissionJournal journal(path, false);
    std::vector<std::thread> threads;
    for (int t = 1; t <= 8; ++t) {
      threads.emplace_back([&journal, t] {
        for (std::int64_t i = 0; i < 3000; ++i) {
          const std::int64_t serial = t * 1000000 + i;
          journal.Open(Rec(serial, serial + 7, t));
          if (i % 500 == 0) continue;  // stays open
          if (i % 3 == 0) {
            journal.Close(serial, serial + 7);
          } else {
            journal.CloseMessage(serial);
          }
          if (i % 97 == 0) journal.Flush();
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t <= 8; ++t)
      for (std::int64_t i = 0; i < 3000; i += 500) kept.push_back(Rec(t * 1000000 + i, t * 1000000 + i + 7, t));
    EXPECT_EQ(journal.OpenCount(), kept.size());
    EXPECT_LT(std::filesystem::file_size(path), 4096u * 40 * 4) << "rewritten while the workers appended";
  }
  TSubmissionJournal reread(path, false);
  EXPECT_TRUE(reread.TakeProblems().empty());
  EXPECT_EQ(reread.TakeLeftOpen(), kept);
}

TEST(SubmissionJournal, LivesBesideTheLogFolder) {
#ifndef _WIN32
  EXPECT_EQ(JournalPath("/srv/sms/Log", 3), "/srv/sms/Journal/MMSZOLT_3.journal");
  EXPECT_EQ(JournalPath("Log", 12), "Journal/MMSZOLT_12.journal");
#endif
}

}  // namespace
}  // namespace mmszolt::send::test

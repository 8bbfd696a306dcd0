// Workers read their channel's snapshot from their own threads while the
// dialog's thread reloads and saves the store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/config.h"
#include "support/files.h"

namespace mmszolt::config {
namespace {

TEST(SnapshotThreads, ReadersSeeWholeRecordsWhileTheStoreChanges) {
  test::TTempDir dir;
  const std::string path = dir.File("MMSZOLT.ini");
  // Every record keeps PipeName == "n" + FetchCnt, so a torn read shows.
  test::WriteBytes(path,
                   "[PipeSet1]\nPipeNO=1\nPipeName=n0\nFetchCnt=0\n"
                   "[PipeSet2]\nPipeNO=2\nPipeName=n0\nFetchCnt=0\n"
                   "[PipeSet3]\nPipeNO=3\nPipeName=n0\nFetchCnt=0\n");
  TMMSZOLTConfig config(path);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      const std::int32_t pipe = 1 + r % 3;
      int last = -1;
      while (!done.load()) {
        const TChannelSnapshot s = config.Snapshot(pipe);
        if (!s || s->PipeNO != pipe || s->PipeName != "n" + std::to_string(s->FetchCnt) || s->FetchCnt < last)
          ++bad;
        else
          last = s->FetchCnt;
        ++reads;
      }
    });
  }

  constexpr int rounds = 100;
  std::thread writer([&] {
    for (int i = 1; i <= rounds; ++i) {
      config.Load();
      for (std::size_t k = 0; k < config.Pipes.Count(); ++k) {
        TMMSZOLTSetItem* item = config.Pipes.GetItem(k);
        item->FetchCnt = i;
        item->PipeName = "n" + std::to_string(i);
      }
      if (i == rounds / 2) config.Pipes.Delete(2);  // channel 3 leaves the store, unsaved since the last round
      config.Save();
    }
    done = true;
  });
  writer.join();
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(config.Snapshot(1)->FetchCnt, rounds);
  EXPECT_EQ(config.Snapshot(3)->FetchCnt, rounds / 2 - 1) << "the deleted channel keeps its last snapshot";
  EXPECT_EQ(config.Pipes.Count(), 2u);
}

}  // namespace
}  // namespace mmszolt::config

/*
 * Four threads send eight messages each through their own gateway connection, and the main thread
 * then checks that every recorded attachment points at a blob with that worker's content. Each
 * file holds its own name as content, so a mixed-up serial shows as a wrong text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "submit/fixture.h"

namespace mmszolt::send {
namespace {

// Workers with their own connections upload into one blob table at once; every
// entry must name the blob its own worker uploaded.
TEST_P(SubmissionTest, ParallelWorkersGetTheirOwnBlobSerials) {
  constexpr int Workers = 4;
  constexpr int Messages = 8;
  for (int w = 0; w < Workers; ++w) {
    for (int m = 0; m < Messages; ++m) {
      const std::string name = std::to_string(w) + "-" + std::to_string(m);
      File(name + ".jpg", name + ".jpg");
      File(name + ".amr", name + ".amr");
    }
  }
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> entries(Workers);
  std::vector<int> failures(Workers, 0);
  for (int w = 0; w < Workers; ++w) {
    threads.emplace_back([&, w] {
      db::Connection gateway(World.Gateway);
      gateway.Open();
      TGatewaySubmission submission(gateway, Log, 7, w + 1);
      for (int m = 0; m < Messages; ++m) {
        const std::string name = std::to_string(w) + "-" + std::to_string(m);
        const std::string content = Frame(Dir.Path() + "/" + name + ".jpg", Dir.Path() + "/" + name + ".amr", "");
        // Message numbers stay apart per worker: worker 3 with message 7 uses 1000 + 300 + 7 =
        // 1307.
        if (submission.Submit(Message(content), 1000 + w * 100 + m, Settings).Outcome != TSubmitOutcome::Submitted) {
          ++failures[w];
        }
        // A thread writes just its own slots of entries and failures, so no lock is needed; the
        // main thread reads them after the joins.
        for (const std::string& e : submission.Attachments()) entries[w].push_back(name + "|" + e);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w = 0; w < Workers; ++w) {
    EXPECT_EQ(failures[w], 0);
    // One image and one sound per message give 16 entries.
    ASSERT_EQ(entries[w].size(), 2u * Messages);
    for (const std::string& e : entries[w]) {
      const std::string name = e.substr(0, e.find('|'));
      const auto pieces = Pieces(e.substr(e.find('|') + 1));
      EXPECT_EQ(Blob(pieces[2]), name + pieces[3]) << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SubmissionTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

}  // namespace
}  // namespace mmszolt::send

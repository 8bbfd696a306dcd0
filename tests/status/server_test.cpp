// The status server in this process: answers while a worker-like thread
// changes the board, reads the queue on its own connection, and stops and
// joins its threads when it goes. Run again under ThreadSanitizer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "status/status.h"
#include "support/testdb.h"
#include "ui/xvfb.h"

namespace mmszolt {
namespace {

TEST(StatusServer, AnswersWhileTheBoardChanges) {
  test::TTempDir tmp;
  const test::TTestWorld world = test::MakeSqliteWorld(tmp.Path());
  test::TPendingMms m;
  m.ChildPipe = 41;
  test::AddPendingMms(world.Service, m);
  auto worker = Board().Worker(41, TWorkerKind::Send, 1, "server test");
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop) {
      ++worker->Channel->Submitted;
      worker->State = worker->State == TWorkerState::Idle ? TWorkerState::Fetching : TWorkerState::Idle;
      worker->Channel->NoteError("changing");
    }
  });
  {
    status::TStatusServer server({"127.0.0.1", 0}, world.Service + ";Password=hidden", "test");
    httplib::Client client("127.0.0.1", server.Port());
    std::string status;
    // The queue is read by the server's own connection: channel 41 shows its pending message.
    EXPECT_TRUE(test::WaitFor([&] {
      const auto answer = client.Get("/status");
      status = answer ? answer->body : "";
      return status.find("\"pending\": 1") != std::string::npos;
    })) << status;
    for (int i = 0; i < 50; ++i) {
      const auto metrics = client.Get("/metrics");
      ASSERT_TRUE(metrics);
      EXPECT_NE(metrics->body.find("mmszolt_messages_submitted_total{channel=\"server test\",pipe=\"41\"}"),
                std::string::npos);
      ASSERT_TRUE(client.Get("/"));
    }
    EXPECT_EQ(status.find("hidden"), std::string::npos);
  }
  stop = true;
  changer.join();
}

}  // namespace
}  // namespace mmszolt

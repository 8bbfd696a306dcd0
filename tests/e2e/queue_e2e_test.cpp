// The promises of the shipped service schema, kept through the built
// mmszolt-host: a host killed in the middle of a run strands nothing, and a
// message that can never be sent is given up after resend_limit submissions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "e2e/queueworld.h"
#include "support/files.h"
#include "support/stepclock.h"
#include "support/testdb.h"

namespace mmszolt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using e2e::InstallHost;
using e2e::THostProcess;

class ServiceQueue : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    fs::create_directories(Tmp.File("db"));
    auto world = MakeWorld(GetParam(), Tmp.File("db"));
    MMSZOLT_REQUIRE_PG(world);
    World = *world;
    Bin = InstallHost(Tmp);
  }
  std::vector<std::string> RunArgs() const {
    return {"run", "--service", World.Service, "--log-dir", Tmp.File("Log"), "--user", "queue"};
  }

  TTempDir Tmp;
  TTestWorld World;
  fs::path Bin;
};

// Four workers; the host is killed with SIGKILL while workers hold batches
// (tried again while a kill falls between batches), then started again with a
// short hold time. Every message is archived once and reaches the gateway
// once: a message a worker had submitted but not archived when its host died
// is archived from the submission journal at the next start.
TEST_P(ServiceQueue, AKilledHostStrandsNothingAndSendsNothingTwice) {
  constexpr int Workers = 4;
  constexpr int Messages = 1500;
  FillPending(World.Service, GetParam(), Messages);
  WriteChannel(Bin, "queue", World.Gateway, Workers, 100);
  std::int64_t held = 0;
  int kills = 0;
  for (; held == 0 && kills < 10; ++kills) {
    const std::int64_t before = Count(World.Gateway, "select count(*) from SM_Send_SM_List");
    THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("first.out"));
    ASSERT_TRUE(WaitFor(
        [&] {
          return Count(World.Gateway, "select count(*) from SM_Send_SM_List") >= before + 100 &&
                 Count(World.Service, "select count(*) from t_mms_send where l_state = 1") > 0;
        },
        seconds(120), milliseconds(2)))
        << ReadBytes(Tmp.File("first.out"));
    host.Signal(SIGKILL);
    EXPECT_EQ(host.Wait(), -SIGKILL);
    held = Count(World.Service, "select count(*) from t_mms_send where l_state = 1");
  }
  ASSERT_GT(held, 0) << "every kill fell between batches";
  const std::int64_t left = Count(World.Service, "select count(*) from t_mms_send");
  ASSERT_GT(left, 0);

  // Long enough for any batch of a live worker, short enough for the test.
  SetQueueSetting(World.Service, "hold_seconds", "10");
  THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("second.out"));
  ASSERT_TRUE(WaitFor([&] { return Count(World.Service, "select count(*) from t_mms_send") == 0; }, seconds(120),
                      milliseconds(20)))
      << Count(World.Service, "select count(*) from t_mms_send") << " of " << left << " left; "
      << ReadBytes(Tmp.File("second.out"));
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadBytes(Tmp.File("second.out"));

  EXPECT_EQ(Count(World.Service, "select count(*) from t_mms_sendarchive"), Messages);
  EXPECT_EQ(Count(World.Service, "select count(distinct l_serialno) from t_mms_sendarchive where c_spstatus = '0'"),
            Messages);
  EXPECT_EQ(Count(World.Gateway, "select count(distinct SendTarget) from SM_Send_SM_List"), Messages);
  const std::int64_t twice = Count(World.Gateway,
                                   "select count(*) from (select SendTarget from SM_Send_SM_List group by SendTarget "
                                   "having count(*) > 1) d");
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(Count(World.Gateway, "select count(*) from SM_Send_SM_List"), Messages + twice);
  std::printf("%d kills, %lld messages held at the last, %lld sent twice\n", kills, static_cast<long long>(held),
              static_cast<long long>(twice));
}

// A message whose second picture is missing fails every submission after its
// first picture is uploaded: it is submitted resend_limit times (3), then
// archived as given up ('2') and never tried again; good messages go on.
TEST_P(ServiceQueue, APoisonMessageIsGivenUpAfterResendLimitSubmissions) {
  SetQueueSetting(World.Service, "resend_delay_seconds", "1");
  const std::string picture("GIF89a poison", 13);
  WriteBytes(Tmp.File("good.gif"), picture);
  TPendingMms poison;
  poison.SerialNo = 500;
  poison.Mobile = "13900000500";
  poison.Content = "\r$framesep$\r$frameimage:" + Tmp.File("good.gif") + "$\r$framesound:$\rone" +
                   "\r$framesep$\r$frameimage:" + Tmp.File("missing.gif") + "$\r$framesound:$\rtwo";
  AddPendingMms(World.Service, poison);
  for (int i = 0; i < 3; ++i) {
    TPendingMms good;
    good.SerialNo = 600 + i;
    good.Mobile = "1390000060" + std::to_string(i);
    good.Content = TextFrame("good " + std::to_string(i));
    AddPendingMms(World.Service, good);
  }
  WriteChannel(Bin, "queue", World.Gateway, 2, 10);
  THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("host.out"));
  ASSERT_TRUE(WaitFor([&] { return Count(World.Service, "select count(*) from t_mms_send") == 0; }, seconds(60),
                      milliseconds(20)))
      << ReadBytes(Tmp.File("host.out"));
  // Longer than a resend delay and a fetch pause: a message still circling would show.
  std::this_thread::sleep_for(seconds(3));
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadBytes(Tmp.File("host.out"));

  const auto uploads =
      QuerySqlArgs(World.Gateway, "select count(*) from SM_MMS_Blob where Content = $1", {Bytes(picture)});
  EXPECT_EQ(uploads.at(0).at(0), "3");  // one upload of the first picture per submission
  const auto archive = ReadArchive(World.Service);
  ASSERT_EQ(archive.size(), 4u);
  for (const TArchiveRow& a : archive) EXPECT_EQ(a.SpStatus, a.Serial == "500" ? "2" : "0") << a.Serial;
  const auto resends = ReadResends(World.Service);
  ASSERT_EQ(resends.size(), 1u);
  EXPECT_EQ(resends[0].RetryCount, 3);
  EXPECT_EQ(Count(World.Gateway, "select count(*) from SM_Send_SM_List where SendTarget = '13900000500'"), 0);
  EXPECT_EQ(Count(World.Gateway, "select count(*) from SM_Send_SM_List"), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServiceQueue, ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

}  // namespace
}  // namespace mmszolt::test

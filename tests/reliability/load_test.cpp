// Load: 20,000 messages through four channels of four send workers on
// PostgreSQL. Nothing is lost or delivered twice, and the resident memory of
// the process (host and module) stays flat once the workers are warm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "reliability/pluginhost.h"
#include "reliability/sendruns.h"
#include "support/testdb.h"

namespace mmszolt::reliability {
namespace {

using namespace std::chrono_literals;

TEST(Load, TwentyThousandMessagesFourChannelsFourWorkers) {
  auto world = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(world);
  MMSZOLT_IN_OWN_DIRECTORY();
  constexpr int Messages = 20000;
  FillPending(world->Service, Messages, 4);
  WriteIni({SendChannel(1, world->Gateway, 4), SendChannel(2, world->Gateway, 4), SendChannel(3, world->Gateway, 4),
            SendChannel(4, world->Gateway, 4)});

  long warm = 0;  // resident KiB once a quarter of the messages are through
  long peak = 0;  // the most after that
  std::int32_t sendCount = 0;
  {
    THost host(world->Service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::int64_t archived = CountOf(world->Service, "select count(*) from t_mms_sendarchive");
          if (archived >= Messages / 4) {
            const long now = ResidentKb();
            if (warm == 0) warm = now;
            peak = std::max(peak, now);
          }
          return archived >= Messages;
        },
        600s))
        << Describe(Tally(world->Service, world->Gateway));
    EXPECT_TRUE(module->MMSZOLTSendThreadIsRun());
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    sendCount = module->GetMMSZOLTSendCount();
    module->FreeMMSZOLTSendThread();
    EXPECT_EQ(host.Count("", true), 0u) << host.Sample("");
  }

  const TRunTally t = Tally(world->Service, world->Gateway);
  std::printf("%s; resident %ld KiB warm, %ld KiB peak\n", Describe(t).c_str(), warm, peak);
  EXPECT_EQ(t.Archived, Messages);
  EXPECT_EQ(t.ArchivedTwice, 0);
  EXPECT_EQ(t.HandedBack + t.Stranded, 0);
  EXPECT_EQ(t.GatewaySends, Messages);
  EXPECT_EQ(t.DeliveredTwice, 0);
  EXPECT_EQ(t.GatewayLists, Messages);
  EXPECT_EQ(sendCount, Messages);
  // Measured here: 16,076 KiB warm, 16,096 KiB peak (20 KiB of growth over the
  // last 15,000 messages). A leak of a content document per message would add
  // tens of MiB; the bound is generous against allocator noise on other machines.
  EXPECT_LT(peak - warm, 16 * 1024) << "resident memory grew from " << warm << " to " << peak << " KiB";
}

}  // namespace
}  // namespace mmszolt::reliability

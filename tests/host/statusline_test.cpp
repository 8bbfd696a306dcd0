// The host's terminal status: when a line is due, what it says, and which
// channels it names in red.
#include <gtest/gtest.h>

#include "statusline.h"

namespace mmszolt::host {
namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::steady_clock::time_point;

std::vector<TChannelPlan> Plan() {
  return {{1, "one", true, 2, true, false},     // sends with two workers and reports
          {2, "", true, 0, false, false},       // sending ticked, no workers
          {3, "three", true, 1, false, true},   // no gateway connection string
          {4, "off", false, 1, false, false}};  // neither: not shown
}

TStatusInput At(TTime t, std::int64_t processed, int sendRunning = 2, int reportRunning = 1) {
  TStatusInput in;
  in.Now = t;
  in.Clock = "10:00:00";
  in.Processed = processed;
  in.Channels[1] = {sendRunning, reportRunning, true, true, "[2027-01-01 10:00:00] boom", std::nullopt, std::nullopt};
  return in;
}

std::vector<std::string> Texts(const std::vector<TStatusOutput>& out, bool fault) {
  std::vector<std::string> texts;
  for (const auto& o : out)
    if (o.Fault == fault) texts.push_back(o.Text);
  return texts;
}

TEST(HostStatusLine, ALineWhileThingsChangeAndAHeartbeatWhenIdle) {
  const TTime t0{};
  TStatusLine status(Plan(), t0, 5s, 60s);
  struct TStep {
    std::chrono::seconds At;
    std::int64_t Processed;
    std::string Line;  // empty: no status line due
  };
  const std::vector<TStep> steps = {
      {0s, 0,
       "10:00:00 processed 0 (0/min), failure reports 0 | 1 one: send 2/2 report 1/1 | 2: send 0/0 | 3 three: "
       "send 0/1"},
      {1s, 10, ""},  // changed, but too soon
      {5s, 50,
       "10:00:00 processed 50 (600/min), failure reports 0 | 1 one: send 2/2 report 1/1 | 2: send 0/0 | 3 "
       "three: send 0/1"},
      {10s, 50, ""},  // nothing changed
      {64s, 50, ""},
      {65s, 50,
       "10:00:00 processed 50 (0/min), failure reports 0 | 1 one: send 2/2 report 1/1 | 2: send 0/0 | 3 "
       "three: send 0/1 (idle)"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.At.count());
    const auto lines = Texts(status.Tick(At(t0 + step.At, step.Processed)), false);
    if (step.Line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], step.Line);
    }
  }
}

// With the status page on, each channel's counts and rate from it.
TEST(HostStatusLine, ChannelCountsFromThePage) {
  const TTime t0{};
  TStatusLine status(Plan(), t0, 5s, 60s);
  TStatusInput in = At(t0, 10);
  in.Channels[1].Processed = 10;
  in.Channels[1].FailureReports = 1;
  ASSERT_FALSE(Texts(status.Tick(in), false).empty());
  in = At(t0 + 30s, 40);
  in.Channels[1].Processed = 40;
  in.Channels[1].FailureReports = 2;
  const auto lines = Texts(status.Tick(in), false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("processed 40 (60/min), failure reports 0 | 1 one: send 2/2 report 1/1, processed 40 "
                          "(60/min), failure reports 2 |"),
            std::string::npos)
      << lines[0];
}

// The first line comes late in a run that is busy starting: its rate is over
// the time since the run began.
TEST(HostStatusLine, TheFirstRateIsSinceTheStart) {
  const TTime t0{};
  TStatusLine status(Plan(), t0);
  const auto lines = Texts(status.Tick(At(t0 + 30s, 300)), false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("10:00:00 processed 300 (600/min),"), 0u) << lines[0];
}

TEST(HostStatusLine, NamesEachChannelThatCannotRunAndWhy) {
  const TTime t0{};
  TStatusLine status(Plan(), t0);
  const std::vector<std::string> always = {"channel 2 cannot send: sending is on but SendThreadCnt is 0",
                                           "channel 3 (three) cannot run: its gateway connection string is empty"};
  EXPECT_EQ(Texts(status.Tick(At(t0, 0)), true), always);
  EXPECT_TRUE(Texts(status.Tick(At(t0 + 1s, 0)), true).empty());  // said once, until it changes
  std::vector<std::string> ended = {
      "channel 1 (one): every send worker has ended; last error: [2027-01-01 10:00:00] boom",
      "channel 1 (one): the failure-report worker has ended; last error: [2027-01-01 "
      "10:00:00] boom"};
  ended.insert(ended.end(), always.begin(), always.end());
  EXPECT_EQ(Texts(status.Tick(At(t0 + 2s, 0, 0, 0)), true), ended);
  EXPECT_EQ(Texts(status.Tick(At(t0 + 120s, 0, 0, 0)), true), ended);  // again with the heartbeat
}

}  // namespace
}  // namespace mmszolt::host

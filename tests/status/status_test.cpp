// The status module's own logic: the listen address, the connection strings it
// shows, and what its answers say of a board.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/db.h"
#include "status/status.h"

namespace mmszolt {
namespace {

// Host is compared only when Port is not negative, because a refused text throws and leaves no
// address to look at.
struct TListenCase {
  std::string Text;
  std::string Host;
  int Port;  // -1: refused
};

TEST(StatusListen, ReadsTheFormsAndRefusesTheRest) {
  const std::vector<TListenCase> cases = {
      {"9100", "127.0.0.1", 9100},
      {"0.0.0.0:9100", "0.0.0.0", 9100},
      {"[::1]:80", "::1", 80},
      {"localhost:0", "localhost", 0},
      {"", "", -1},
      {"abc", "", -1},
      {"host:", "", -1},
      {":9100", "", -1},
      {"1.2.3.4:65536", "", -1},
      {"::1:80", "", -1},
      {"[::1]80", "", -1},
      {"9100x", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Port < 0) {
      EXPECT_THROW(status::ParseListen(c.Text), std::invalid_argument);
      continue;
    }
    const status::TListenAddress address = status::ParseListen(c.Text);
    EXPECT_EQ(address.Host, c.Host);
    EXPECT_EQ(address.Port, c.Port);
  }
}

// The password goes under either key, Password or PWD, whatever the case of its letters. A quoted
// value goes whole, so the semicolon in "s3;cret" must not leave its second half on show. Extended
// Properties may nest a password in its value, so that value becomes dots, and a string that does
// not parse is replaced altogether.
TEST(StatusSecrets, ConnectionStringsLoseTheirPasswords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Provider=PostgreSQL;Host=h;User ID=u;Password=s3cret", "Provider=PostgreSQL;Host=h;User ID=u"},
      {"Provider=ODBC;Driver={x};PWD=s3cret;Server=s", "Provider=ODBC;Driver={x};Server=s"},
      {"Provider=ODBC;password=\"s3;cret\";Server=s", "Provider=ODBC;Server=s"},
      {"Provider=ODBC;Extended Properties=\"PWD=s3cret\"", "Provider=ODBC;Extended Properties=..."},
      {"Provider=SQLite;Data Source=/x.db", "Provider=SQLite;Data Source=/x.db"},
      {"Password=\"s3cret", "(a connection string that does not parse)"},
  };
  for (const auto& [given, shown] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(db::WithoutPassword(given), shown);
  }
}

// The answers of one board: every count where it belongs, a channel that
// cannot run shown as such, no markup from a name let through.
TEST(StatusAnswers, SayWhatTheBoardHolds) {
  TStatusBoard board;
  auto channel = board.Channel(7, "a<b>");
  channel->SendConfigured = 2;
  channel->ReportConfigured = 1;
  auto sender = board.Worker(7, TWorkerKind::Send, 1);
  auto ended = board.Worker(7, TWorkerKind::Send, 2);
  // One of the two configured send workers has ended, which gives the running count of 1 and the
  // "ended" state checked below.
  ended->State = TWorkerState::Ended;
  channel->Submitted = 11;
  channel->HandedBack = 3;
  channel->ArchivedWithoutFrames = 2;
  channel->FailureReports = 5;
  channel->GatewayLost = 1;
  channel->NoteError("gateway gone");
  std::vector<status::TSample> history{status::TakeSample(board)};
  // The first sample is moved 60 seconds back and lowered by six, which stands in for waiting a
  // minute between the two samples.
  history.back().Time -= 60;
  history.back().Totals[7] -= 6;  // six processed in the minute before now
  history.push_back(status::TakeSample(board));
  // Of channel 7's queue figures, 4 comes out as pending, 2 as resend and 9 as given up by the
  // archive. Channel 8 is not on the board, so its name label stays empty.
  status::TFacts facts = status::CollectFacts(board, {{7, {4, 1, 2, 9}}, {8, {1, 0, 0, 0}}}, history);
  facts.Version = "1.0.3.2";

  ASSERT_EQ(facts.Channels.size(), 2u);  // the queue's channel 8 too
  const status::TChannelFacts& c = facts.Channels[0];
  EXPECT_EQ(c.SendRunning, 1);
  EXPECT_EQ(c.ReportRunning, 0);
  // Two samples enclose one interval, hence one value. The tolerance covers the time between the
  // two TakeSample calls: six in 61 seconds would still give about 5.9 a minute.
  ASSERT_EQ(c.Throughput.size(), 1u);
  EXPECT_NEAR(c.Throughput[0], 6.0, 0.2);

  // The labels are matched in alphabetical order, and the channel name keeps its angle brackets
  // here, unlike on the HTML page below.
  const std::string metrics = status::MetricsText(facts);
  for (const char* line : {"mmszolt_messages_submitted_total{channel=\"a<b>\",pipe=\"7\"} 11",
                           "mmszolt_messages_handed_back_total{channel=\"a<b>\",pipe=\"7\"} 3",
                           "mmszolt_messages_archived_without_frames_total{channel=\"a<b>\",pipe=\"7\"} 2",
                           "mmszolt_failure_reports_total{channel=\"a<b>\",pipe=\"7\"} 5",
                           "mmszolt_connections_lost_total{channel=\"a<b>\",database=\"gateway\",pipe=\"7\"} 1",
                           "mmszolt_workers_running{channel=\"a<b>\",kind=\"send\",pipe=\"7\"} 1",
                           "mmszolt_workers_configured{channel=\"a<b>\",kind=\"send\",pipe=\"7\"} 2",
                           "mmszolt_queue_messages{channel=\"a<b>\",pipe=\"7\",state=\"pending\"} 4",
                           "mmszolt_queue_messages{channel=\"a<b>\",pipe=\"7\",state=\"resend\"} 2",
                           "mmszolt_archive_given_up_messages{channel=\"a<b>\",pipe=\"7\"} 9",
                           "mmszolt_queue_messages{channel=\"\",pipe=\"8\",state=\"pending\"} 1",
                           "mmszolt_build_info{version=\"1.0.3.2\"} 1"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;

  const std::string json = status::StatusJson(facts);
  EXPECT_NE(json.find("\"text\": \"gateway gone\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"state\": \"ended\""), std::string::npos) << json;

  const std::string page = status::StatusPage(facts);
  EXPECT_EQ(page.find("a<b>"), std::string::npos);
  EXPECT_NE(page.find("a&lt;b&gt;"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"bad\">"), std::string::npos);  // a send worker is down, the report worker is
  EXPECT_NE(page.find("<polyline"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace mmszolt

// The status page of a real host run: a real Prometheus scrapes it, promtool
// checks it, headless Chromium draws it (the screenshot is kept), nobody's
// scraping changes a count, and no answer holds the service password.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "support/testdb.h"
#include "ui/xvfb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using e2e::InstallHost;
using e2e::THostProcess;

// A file that cannot be opened gives an empty text and no error, so the waits below can poll the
// host's output before it exists.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the first field of the first row; no row, or a null there, counts as 0.
std::int64_t Count(const std::string& connStr, const std::string& sql) {
  const auto rows = test::QuerySql(connStr, sql);
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

// A port nobody listens on now (the kernel's pick, released again).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, which lets the kernel choose one during bind; getsockname then tells
  // which it was, so the order of the two calls matters.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string Get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  const auto answer = client.Get(path.c_str());
  // No answer and any status other than 200 both give an empty text, so callers have a single sign
  // of failure to check.
  return answer && answer->status == 200 ? answer->body : std::string();
}

constexpr const char* Secret = "Secret-h6-never-shown";
// The refused ones count among the submitted: 38 submitted and 2 without frames make 40, and 3 of
// the 38 come back later as failure reports.
constexpr int Messages = 40;  // 3 refused by the gateway, 2 without frames
constexpr int Refused = 3;
constexpr int WithoutFrames = 2;

// One host run, shared by the tests below: started once, its messages all
// done, then asked by each test, stopped at the end.
class StatusRun : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Databases, messages and ini file must be
  // complete before the host starts, since the expected counts rest on them.
  static void SetUpTestSuite() {
    Tmp = std::make_unique<test::TTempDir>();
    World = test::MakeSqliteWorld(Tmp->Path());
    test::ExecSql(World.Gateway, ReadFile(fs::path(test::SourceDir()) / "sql" / "sqlite" / "demo_gateway.sql"));
    for (int i = 0; i < Messages; ++i) {
      test::TPendingMms m;
      m.SerialNo = 3000 + i;
      m.Carrier = i % 3;
      // The prefix sorts the messages: i = 0 gives 19900001000, one of the three to be refused,
      // and i = 3 gives 13800001003.
      m.Mobile = (i < Refused ? "1990000" : "1380000") + std::to_string(1000 + i);
      // The last two, i = 38 and 39, carry no frame. They do not overlap with the refused ones at
      // the start, so each count can be checked on its own.
      m.Content = i >= Messages - WithoutFrames ? "no frame here" : test::TextFrame("message " + std::to_string(i));
      test::AddPendingMms(World.Service, m);
    }
    const fs::path bin = InstallHost(*Tmp);
    config::TMMSZOLTConfig ini((bin / "MMSZOLT.ini").string());
    auto* pipe = ini.Pipes.Add();
    pipe->PipeNO = 1;
    pipe->PipeName = "status e2e";
    pipe->ConnStr = World.Gateway;
    pipe->UseSend = pipe->ProcessFail = true;
    // Two send threads, plus one worker for the failure reports, are the three workers that the
    // count test expects.
    pipe->SendThreadCnt = 2;
    pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
    pipe->ScanSendSep = 1;
    pipe->FetchCnt = 5;
    pipe->QueueLength = 50000;
    pipe->SpecialCode = "07";
    pipe->ValidDay = 3;
    pipe->SpStatus = true;
    ini.Save();
    // SQLite ignores a Password: it stands here for the secret no answer may hold.
    Service = World.Service + ";Password=" + Secret;
    Output = Tmp->File("host.out");
    // Port 0 leaves the choice to the kernel, so runs side by side do not collide; the real port
    // has to be read from the host's output.
    Host = std::make_unique<THostProcess>(
        bin / "mmszolt-host",
        std::vector<std::string>{"run", "--service", Service, "--log-dir", Tmp->File("Log"), "--status", "127.0.0.1:0"},
        Output);
    const std::regex announced("status page on http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    test::WaitFor([&] {
      const std::string out = ReadFile(Output);
      // The match points into out, which ends with this call, so the number is converted here and
      // not after the wait.
      if (std::regex_search(out, match, announced)) Port = std::stoi(match[1]);
      // Also ends when the host has exited, so a failed start is reported at once by the assertion
      // below, together with its output.
      return Port > 0 || !Host->Running();
    });
    ASSERT_GT(Port, 0) << ReadFile(Output);
    // Scrapes as fast as they are answered while the run goes on.
    Scraper = std::thread([] {
      while (!StopScraping) {
        // Counts answers that held something, so failed requests do not pass for scrapes.
        if (!Get(Port, "/metrics").empty()) ++Scrapes;
        Get(Port, "/status");
      }
    });
    const bool done = test::WaitFor(
        [] {
          // Both halves are needed: an empty queue says that sending is over, but the refusals are
          // reported back separately and are done once all three rows are marked.
          return Count(World.Service, "select count(*) from t_mms_send where l_state in (0, 1)") == 0 &&
                 Count(World.Gateway, "select count(*) from sm_unsent_sm_list where pad5 = 'DONE'") == Refused;
        },
        seconds(120));
    StopScraping = true;
    // Joined before the assertion, which leaves the function on failure: a static thread still
    // joinable at exit would terminate the process.
    Scraper.join();
    ASSERT_TRUE(done) << ReadFile(Output);
  }

  static void TearDownTestSuite() {
    // Host is still null when the setup ended before creating it.
    if (Host) {
      Host->Signal(SIGTERM);
      // The host must be gone before its databases are removed along with the temporary directory.
      Host->Wait();
    }
    Host.reset();
    World = {};
    Tmp.reset();
  }

  // The /status answer once it counts every message of the run.
  static nlohmann::json Settled() {
    nlohmann::json status;
    // If the wait times out, the last answer parsed is still returned, and the caller's own
    // expectations then show which number is off.
    test::WaitFor([&] {
      const std::string body = Get(Port, "/status");
      if (body.empty()) return false;
      status = nlohmann::json::parse(body);
      const auto& c = status["channels"][0];
      // 38 + 2 = 40. The queue is tested for null before its members are read, because converting
      // a missing number would throw.
      return c["submitted"].get<int>() + c["archived_without_frames"].get<int>() == Messages &&
             c["failure_reports"].get<int>() == Refused && !c["queue"].is_null() &&
             c["queue"]["pending"].get<int>() == 0 && c["queue"]["held"].get<int>() == 0;
    });
    return status;
  }

  // Static, because GoogleTest builds a new fixture object for each test while the host run is
  // shared by all of them.
  static inline std::unique_ptr<test::TTempDir> Tmp;
  static inline test::TTestWorld World;
  static inline std::string Service;
  static inline fs::path Output;
  static inline std::unique_ptr<THostProcess> Host;
  static inline int Port = 0;
  static inline std::thread Scraper;
  // Atomic, since the scraper thread and the test thread both use them. Port can stay a plain int:
  // it is set before the thread starts and not changed afterwards.
  static inline std::atomic<bool> StopScraping{false};
  static inline std::atomic<int> Scrapes{0};
};

// Scraped all through the run, the counts are still exactly the databases'.
TEST_F(StatusRun, CountsAreTheDatabasesEvenWhileScraped) {
  // Makes sure that scraping really went on during the run; without it the equal counts below
  // would say nothing about its effect.
  EXPECT_GT(Scrapes.load(), 10);
  const nlohmann::json status = Settled();
  const auto& c = status["channels"][0];
  EXPECT_EQ(c["name"], "status e2e");
  // Compared with the rows in the gateway, not with the constants, so the page is measured against
  // what was really written.
  EXPECT_EQ(c["submitted"].get<int>(), Count(World.Gateway, "select count(*) from SM_MMS_List"));
  EXPECT_EQ(c["archived_without_frames"].get<int>(),
            Count(World.Service, "select count(*) from t_mms_sendarchive where c_spstatus = '1'"));
  EXPECT_EQ(c["handed_back"].get<int>(), 0);
  EXPECT_EQ(c["failure_reports"].get<int>(), Count(World.Service, "select count(*) from t_sms_fail"));
  EXPECT_EQ(c["send_workers"]["running"], 2);
  EXPECT_EQ(c["send_workers"]["configured"], 2);
  EXPECT_EQ(c["report_workers"]["running"], 1);
  EXPECT_GT(c["last_success"].get<std::int64_t>(), 0);
  EXPECT_EQ(c["workers"].size(), 3u);
  // The host's status line has the page's counts of the channel.
  EXPECT_TRUE(test::WaitFor([] {
    // The 40 processed take in the 2 without frames. The text also asks for 0/min, so the wait
    // goes on until a status line with that rate has been written.
    return ReadFile(Output).find("| 1 status e2e: send 2/2 report 1/1, processed 40 (0/min), failure reports 3\n") !=
           std::string::npos;
  })) << ReadFile(Output);
}

TEST_F(StatusRun, NoAnswerHoldsThePassword) {
  Settled();
  for (const char* path : {"/", "/status", "/metrics"}) {
    const std::string body = Get(Port, path);
    // An empty body would pass the search for the password without proving anything.
    ASSERT_FALSE(body.empty()) << path;
    EXPECT_EQ(body.find(Secret), std::string::npos) << path;
  }
  // Shows that the connection string is part of the answer and that just its password is missing;
  // an answer without the string would have passed the loop too.
  EXPECT_NE(Get(Port, "/status").find("Data Source="), std::string::npos);
  EXPECT_EQ(ReadFile(fs::path(Tmp->File("Log")) / "SmsService.log").find(Secret), std::string::npos);
  EXPECT_EQ(ReadFile(Output).find(Secret), std::string::npos);
}

TEST_F(StatusRun, PromtoolPassesTheMetrics) {
  Settled();
  const fs::path file = Tmp->File("metrics.txt");
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // promtool reads it.
  std::ofstream(file) << Get(Port, "/metrics");
  // Starts as a failure, so a command that never reports an exit code does not pass.
  int code = -1;
  const std::string out = test::RunCommand("promtool check metrics < '" + file.string() + "' 2>&1", &code);
  EXPECT_EQ(code, 0) << out;
}

// A real Prometheus scrapes the endpoint; its query answers the run's counts.
TEST_F(StatusRun, PrometheusScrapesTheRunsCounts) {
  if (test::RunCommand("command -v prometheus").empty()) GTEST_SKIP() << "prometheus is not installed (scripts/setup)";
  Settled();
  // Chosen in advance, because Prometheus gets its port on the command line and the queries below
  // need the same number.
  const int prometheusPort = FreePort();
  const fs::path dir = Tmp->File("prometheus");
  // Creates the parent directory as well, which the configuration file and the output file need.
  fs::create_directories(dir / "data");
  // Scraping once a second keeps the wait below short; by default Prometheus scrapes once a
  // minute.
  std::ofstream(dir / "prometheus.yml") << "global:\n  scrape_interval: 1s\n"
                                        << "scrape_configs:\n  - job_name: mmszolt\n    static_configs:\n"
                                        << "      - targets: ['127.0.0.1:" << Port << "']\n";
  THostProcess prometheus(
      "/usr/bin/prometheus",
      {"--config.file=" + (dir / "prometheus.yml").string(), "--storage.tsdb.path=" + (dir / "data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort), "--log.level=warn"},
      dir / "prometheus.out");
  const auto query = [&](const std::string& promql) -> double {
    httplib::Client client("127.0.0.1", prometheusPort);
    const auto answer = client.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
    // -1 stands for no answer, and below for an empty result. No expected count is negative, so
    // the wait simply goes on until the first scrape is in.
    if (!answer || answer->status != 200) return -1;
    const auto json = nlohmann::json::parse(answer->body);
    const auto& result = json["data"]["result"];
    // A sample is a pair of time stamp and value, with the value as text, hence index 1 and the
    // conversion.
    return result.empty() ? -1 : std::stod(result[0]["value"][1].get<std::string>());
  };
  const double expectSubmitted = static_cast<double>(Messages - WithoutFrames);
  // Only this total is waited for: the page gives its metrics in one answer, so once it has
  // arrived the others can be asked directly.
  const bool scraped =
      test::WaitFor([&] { return query("sum(mmszolt_messages_submitted_total)") == expectSubmitted; }, seconds(60));
  EXPECT_TRUE(scraped) << ReadFile(dir / "prometheus.out");
  EXPECT_EQ(query("sum(mmszolt_messages_archived_without_frames_total)"), WithoutFrames);
  EXPECT_EQ(query("sum(mmszolt_failure_reports_total)"), Refused);
  EXPECT_EQ(query("mmszolt_workers_running{kind=\"send\",pipe=\"1\"}"), 2);
  // A missing metric would give -1, so 0 also shows that the queue figures were scraped.
  EXPECT_EQ(query("sum(mmszolt_queue_messages)"), 0);
  EXPECT_EQ(query("up{job=\"mmszolt\"}"), 1);
  prometheus.Signal(SIGTERM);
  prometheus.Wait();
}

// The page in headless Chromium: drawn with its table and its throughput
// chart, the screenshot kept under the build directory.
TEST_F(StatusRun, ThePageDrawsInChromium) {
  if (test::RunCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup)";
  Settled();
  // The profile lies in the temporary directory, so no earlier browser state plays a part.
  // Chromium will not start as root with its sandbox on, hence the extra flag for that user.
  const std::string flags = std::string("--headless --disable-gpu --disable-quic --no-first-run ") +
                            "--disable-background-networking --disable-component-update --disable-sync " +
                            "--user-data-dir='" + Tmp->File("chromium") + "'" +
                            (::geteuid() == 0 ? " --no-sandbox" : "");
  const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/";
  // Error output is dropped so that the text searched, and shown on failure, is the page alone.
  const std::string dom = test::RunCommand("chromium " + flags + " --dump-dom " + url + " 2>/dev/null");
  EXPECT_NE(dom.find("<polyline"), std::string::npos) << dom;
  EXPECT_NE(dom.find("status e2e"), std::string::npos) << dom;
  const fs::path shot = test::ScreenshotDir() / "status-page.png";
  fs::create_directories(shot.parent_path());
  // Removes the picture of an earlier run, which would otherwise satisfy the check for the file.
  fs::remove(shot);
  test::RunCommand("chromium " + flags + " --window-size=1100,700 --screenshot='" + shot.string() + "' " + url +
                   " 2>/dev/null");
  ASSERT_TRUE(fs::exists(shot));
  // A PNG file begins with one byte that is not text, followed by these three letters, so the
  // comparison starts at index 1.
  EXPECT_EQ(ReadFile(shot).substr(1, 3), "PNG");
}

// [Status] Listen in MMSZOLT.ini starts the page without --status; one that
// cannot be used is named in red; the channels' Save leaves the section alone.
TEST(StatusIni, ListenStartsThePageAndSurvivesASave) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:0", "status page on http://127.0.0.1:"},
      {"nonsense", "the status page cannot start: status address nonsense"},
  };
  for (const auto& [listen, says] : cases) {
    SCOPED_TRACE(listen);
    test::TTempDir tmp;
    const test::TTestWorld world = test::MakeSqliteWorld(tmp.Path());
    const fs::path bin = InstallHost(tmp);
    const std::string iniPath = (bin / "MMSZOLT.ini").string();
    {
      config::TMMSZOLTConfig ini(iniPath);
      auto* pipe = ini.Pipes.Add();
      pipe->PipeNO = 1;
      pipe->ConnStr = world.Gateway;
      pipe->UseSend = true;
      pipe->SendThreadCnt = 1;
      ini.Save();
    }
    // Appended behind the back of the configuration class, as a hand edit would be; the stream
    // closes at the end of the statement, so the next load sees the whole section.
    std::ofstream(iniPath, std::ios::app) << "[Status]\r\nListen=" << listen << "\r\n";
    {
      config::TMMSZOLTConfig ini(iniPath);
      // Changes a value of the channel added above, so the second Save has something new to write
      // while the appended section must stay.
      ini.Pipes.GetItem(0)->SendThreadCnt = 2;
      ini.Save();  // as the dialog's OK saves
    }
    EXPECT_NE(ReadFile(iniPath).find("[Status]\r\nListen=" + listen), std::string::npos) << ReadFile(iniPath);
    // With --for 1 the run ends by itself, so waiting needs no signal.
    THostProcess host(bin / "mmszolt-host", {"run", "--service", world.Service, "--for", "1"}, tmp.File("out"));
    // Expected for the unusable address as well: the page does not start, but the host still runs
    // and ends normally.
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_NE(ReadFile(tmp.File("out")).find(says), std::string::npos) << ReadFile(tmp.File("out"));
  }
}

}  // namespace
}  // namespace mmszolt

// Every line of the log file begins with its stamp, also for the backends'
// messages that hold line breaks: psqlODBC's ("...;\nError while executing
// the query" or "...preparing parameters", "...refused\n\tIs the server
// running...") and libpq's (the LINE
// and caret lines, the same refusal). The display entry and the error text
// that the lost-connection checks read stay whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stringmgr.h"
#include "db/db.h"
#include "mmszolt/clock.h"
#include "mmszolt/logsink.h"
#include "support/files.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

constexpr const char* Stamp = "[2012-06-28 09:30:15] ";

// A loopback port that refuses connections for the socket's lifetime: bound,
// never listening.
class RefusingPort {
 public:
  RefusingPort() : Fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      throw std::runtime_error("no loopback port");
    }
    Port = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(Fd); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port = 0;

 private:
  int Fd;
};

struct Failure {
  std::string Name;
  std::string Text;
  bool Lost = false;
};

// Each backend's error of this statement on this connection string.
Failure FailureOf(const std::string& name, const std::string& connStr, const std::string& sql) {
  try {
    db::Connection c(connStr);
    db::Query q(c);
    q.SetSQL(sql);
    q.Execute();
  } catch (const std::exception& e) {
    return {name, e.what(), db::MeansConnectionLost(e)};
  }
  ADD_FAILURE() << name << ": no error";
  return {name, "", false};
}

std::vector<std::string> FileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  EXPECT_EQ(at, bytes.size()) << "the file ends within a line";
  return lines;
}

// The message with its line breaks as the file's continuation lines join back.
std::string Joined(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\r' ? '\n' : text[i];
  }
  return out;
}

TEST(LogLines, BackendMessagesWithLineBreaksKeepAStampOnEveryLine) {
  const std::optional<test::TTestWorld> world = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(world);
  RefusingPort refusing;
  const std::string refused = "Host=127.0.0.1;Port=" + std::to_string(refusing.Port) +
                              ";Database=x;User ID=postgres;Password=x;Connect Timeout=5";
  const std::vector<Failure> failures = {
      FailureOf("libpq statement", world->Service, "select * from nope"),
      FailureOf("psqlODBC statement", test::OdbcPgConnStr(world->Service), "insert into nope values(1)"),
      FailureOf("psqlODBC execution", test::OdbcPgConnStr(world->Service),
                "select 1 / (select count(*) from pg_class where false)"),
      FailureOf("libpq refused", "Provider=PostgreSQL;" + refused, "select 1"),
      FailureOf("psqlODBC refused", test::OdbcPgConnStr("Provider=PostgreSQL;" + refused), "select 1"),
  };

  test::TTempDir dir;
  TManualClock clock;
  clock.SetLocal({2012, 6, 28, 9, 30, 15, 0});
  TLogSink sink(clock);
  sink.FileWriter.LogDir = dir.Path();
  sink.FileWriter.KeepCurrentName = true;
  sink.FileWriter.MaxLines = 1000;
  sink.FileWriter.RollOver();
  for (const Failure& f : failures) {
    // The messages hold the breaks this test is about, and the refusals count as lost connections.
    EXPECT_NE(f.Text.find('\n'), std::string::npos) << f.Name << ": " << f.Text;
    EXPECT_EQ(f.Lost, f.Name.ends_with("refused")) << f.Name << ": " << f.Text;
    EXPECT_EQ(TDBErrorType::IsConnectionLost(f.Text), f.Lost) << f.Name << ": " << f.Text;
    sink.LogError(f.Text);
    sink.LogToFile(f.Text);
  }

  // The display holds each message whole.
  const auto shown = sink.Queue.Drain();
  ASSERT_EQ(shown.size(), failures.size());
  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(shown[i]->Text, Stamp + failures[i].Text);

  // In the file every line begins with the stamp; a continuation line then
  // with "| "; the lines of each entry join back into its message.
  std::vector<std::string> entries;
  for (const std::string& line : FileLines(test::ReadBytes(sink.FileWriter.LiveName()))) {
    ASSERT_TRUE(line.starts_with(Stamp)) << line;
    const std::string rest = line.substr(std::string(Stamp).size());
    if (rest.starts_with("| ")) {
      ASSERT_FALSE(entries.empty()) << line;
      entries.back() += "\n" + rest.substr(2);
    } else {
      entries.push_back(rest);
    }
  }
  ASSERT_EQ(entries.size(), 2 * failures.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i], Joined(failures[i / 2].Text)) << failures[i / 2].Name;
  }
  EXPECT_EQ(sink.FileWriter.LineCount, static_cast<int>(entries.size()));  // an entry counts once
}

}  // namespace
}  // namespace mmszolt

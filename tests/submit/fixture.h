// The gateway, log sink and submission object of one send worker, on SQLite or
// on PostgreSQL, for the submission tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "send/submission.h"
#include "support/testdb.h"

namespace mmszolt::send {

using test::ExecSql;
using test::QuerySql;
using test::TTempDir;
using test::TTestWorld;

using test::Frame;
inline const std::string& Sep = test::FrameSep;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

using test::BackendName;
using test::TBackend;

// One gateway database, its connection, a log sink writing into the test's
// directory and one submission object, as a send worker holds them.
class SubmissionTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    std::optional<TTestWorld> world = test::MakeWorld(GetParam(), Dir.Path());
    MMSZOLT_REQUIRE_PG(world);
    World = *world;
    Log.FileWriter.LogDir = Dir.Path() + "/log";
    Log.FileWriter.KeepCurrentName = true;
    Log.FileWriter.MaxLines = 1000000;
    Log.FileWriter.RollOver();
    Gateway = std::make_unique<db::Connection>(World.Gateway);
    Gateway->Open();
    Submission = std::make_unique<TGatewaySubmission>(*Gateway, Log, 7, 3);
    Settings.PipeNO = 7;
    Settings.SpecialCode = "10657";
  }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = Dir.Path() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  TFetchedMessage Message(const std::string& content) {
    TFetchedMessage m;
    m.Serial = 9001;
    m.TaskCode = "TASK01";
    m.Mobile = "13800138000";
    m.Subject = "It's \"quoted\"; --";
    m.Priority = "2";
    m.BeginDate = "2026-12-23";
    m.EndDate = "2026-12-30";
    m.BeginHour = "8";
    m.EndHour = "22";
    m.CreateDay = "20261223";
    m.Content = content;
    return m;
  }

  std::vector<std::vector<std::optional<std::string>>> Query(const std::string& sql) {
    return QuerySql(World.Gateway, sql);
  }
  std::size_t Rows(const std::string& table) {
    return std::stoul(Query("select count(*) from " + table).at(0).at(0).value());
  }

  // The display entries so far, as "colour|text without stamp".
  std::vector<std::string> Display() {
    std::vector<std::string> out;
    for (const auto& e : Log.Queue.Drain()) out.push_back(std::to_string(e->Color) + "|" + e->Text.substr(22));
    return out;
  }
  std::string LogFile() {
    std::ifstream in(Log.FileWriter.LiveName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether the log file holds message as one entry: its first line after a
  // stamp, each further line as a continuation line ("[stamp] | ").
  bool LogHoldsEntry(const std::string& message) {
    const std::regex continuation("\r\n\\[[0-9: -]{19}\\] \\| ");
    const std::string joined = std::regex_replace(LogFile(), continuation, "\n");
    const std::string lines = std::regex_replace(message, std::regex("\r\n|\r"), "\n");
    return joined.find("] " + lines + "\r\n") != std::string::npos;
  }

  // The bytes of the blob with this serial.
  std::string Blob(const std::string& serial) {
    const auto rows = Query("select Content from SM_MMS_Blob where SerialNo = " + serial);
    return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "<no blob " + serial + ">";
  }

  TTempDir Dir;
  TTestWorld World;
  TLogSink Log;
  std::unique_ptr<db::Connection> Gateway;
  std::unique_ptr<TGatewaySubmission> Submission;
  TSubmitResult Result;  // of the last Submit
  config::TMMSZOLTSetItem Settings;
};

// A display line up to its first full-width colon, where the error text begins.
inline std::string UpToColon(const std::string& line) {
  const std::string colon = "：";
  return line.substr(0, line.find(colon) + colon.size());
}

inline const std::string Green = std::to_string(LogColorInfo) + "|";
inline const std::string Red = std::to_string(LogColorError) + "|";

// Splits "frame-kind-serial-.ext".
inline std::vector<std::string> Pieces(const std::string& entry) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dash = entry.find('-', start);
    out.push_back(entry.substr(start, dash - start));
    start = dash + 1;
  }
  out.push_back(entry.substr(start));
  return out;
}

}  // namespace mmszolt::send

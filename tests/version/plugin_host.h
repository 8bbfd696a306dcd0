// The version exports of the built SPMMSZOLT.so, loaded as the host loads it,
// and a host context around a connection of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "mmszolt/exports.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "mmszolt/pluginlib.h"

namespace mmszolt::test {

class TVersionPlugin {
 public:
  TVersionPlugin()
      : Library(PluginFile()), GetVersion(Library.GetMMSZOLTVersion), CheckVersion(Library.CheckMMSZOLTVersion) {}

  TPluginLibrary Library;
  exports::GetVersionFn GetVersion;
  exports::CheckVersionFn CheckVersion;

 private:
  static std::string PluginFile() {
    const char* build = std::getenv("MMSZOLT_BUILD_DIR");
    return std::string(build ? build : ".") + "/SPMMSZOLT.so";
  }
};

// The host's side: its open service connection, its data module and log sink.
struct TVersionHost {
  explicit TVersionHost(const std::string& serviceConnStr, const std::filesystem::path& logDir) : Conn(serviceConnStr) {
    Conn.Open();
    Sink.FileWriter.LogDir = logDir.string();
    DataModule.conn = &Conn;
    Context.dmCall = &DataModule;
    Context.LogSink = &Sink;
  }

  // The display entries since the last call, as (colour, message without stamp).
  std::vector<std::pair<std::int32_t, std::string>> TakeLog() {
    std::vector<std::pair<std::int32_t, std::string>> out;
    for (const auto& e : Sink.Queue.Drain()) {
      const auto end = e->Text.find("] ");
      out.emplace_back(e->Color, end == std::string::npos ? e->Text : e->Text.substr(end + 2));
    }
    return out;
  }

  // Whether the host's connection still answers a query.
  bool ConnectionUsable() {
    if (!Conn.Connected()) return false;
    db::Query q(Conn);
    q.SetSQL("select 1 as answer");
    q.Open();
    return !q.Eof() && q.FieldByName("answer").AsInteger() == 1;
  }

  db::Connection Conn;
  TLogSink Sink;
  TdmCall DataModule;
  THostContext Context;
};

}  // namespace mmszolt::test

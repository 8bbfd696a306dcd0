// A send worker's world for tests: service and gateway databases, the host
// context with its log sink and user, a configuration of its own, and small
// readers of what the worker left in the databases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "send/steps.h"
#include "support/testdb.h"

namespace mmszolt::send::test {

using namespace mmszolt::test;

// The frame markup of one frame.
struct TFrameSpec {
  std::string Image, Sound, Text;
};

inline std::string FrameMarkup(const std::vector<TFrameSpec>& frames) {
  std::string content;
  for (const auto& f : frames) {
    content += "\r$framesep$\r";
    content += "$frameimage:" + f.Image + "$\r";
    content += "$framesound:" + f.Sound + "$\r";
    content += f.Text;
  }
  return content;
}

// Everything a worker needs, on fresh databases of one backend.
class TSendWorld {
 public:
  TTempDir Dir;
  std::unique_ptr<TTempDir> DbDir;  // where SQLite databases live, if elsewhere
  TTestWorld Db;
  std::unique_ptr<TLogSink> Sink;
  std::unique_ptr<TLogRecorder> Log;
  std::unique_ptr<db::Connection> HostConnection;
  TUserRecord User;
  TdmCall DataModule;
  THostContext Host;
  std::unique_ptr<config::TMMSZOLTConfig> Config;

  // The databases; the gateway may be replaced before any channel is added.
  explicit TSendWorld(TTestWorld databases) : Db(std::move(databases)) {
    Sink = std::make_unique<TLogSink>();
    Sink->FileWriter.LogDir = Dir.File("log");
    Log = std::make_unique<TLogRecorder>(*Sink);
    HostConnection = std::make_unique<db::Connection>(Db.Service);
    User.UserName = "operator";
    DataModule.conn = HostConnection.get();
    Host.User = &User;
    Host.dmCall = &DataModule;
    Host.LogSink = Sink.get();
    Config = std::make_unique<config::TMMSZOLTConfig>(Dir.File("MMSZOLT.ini"));
  }

  // A channel that sends to every carrier of the gateway, changed by edit;
  // published to the workers by Save.
  config::TMMSZOLTSetItem& AddChannel(std::int32_t pipeNO,
                                      const std::function<void(config::TMMSZOLTSetItem&)>& edit = {}) {
    config::TMMSZOLTSetItem& item = *Config->Pipes.Add();
    item.PipeNO = pipeNO;
    item.PipeName = "channel " + std::to_string(pipeNO);
    item.ConnStr = Db.Gateway;
    item.UseSend = true;
    item.SendThreadCnt = 1;
    item.SendMobile = item.SendUnicome = item.SendTelecom = true;
    item.ScanSendSep = 1;
    item.FetchCnt = 500;
    item.SpecialCode = "10657";
    item.ValidDay = 3;
    item.SpStatus = false;
    if (edit) edit(item);
    Config->Save();
    return item;
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = Dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::vector<std::vector<std::optional<std::string>>> Service(const std::string& sql) const {
    return QuerySql(Db.Service, sql);
  }
  std::vector<std::vector<std::optional<std::string>>> Gateway(const std::string& sql) const {
    return QuerySql(Db.Gateway, sql);
  }
  static std::int64_t Number(const std::vector<std::vector<std::optional<std::string>>>& rows) {
    return rows.empty() || rows[0].empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
  }
  std::int64_t Pending() const { return Number(Service("select count(*) from t_mms_send")); }
  std::int64_t Archived() const { return Number(Service("select count(*) from t_mms_sendarchive")); }
  std::int64_t Resent(std::int64_t serial) const {
    return Number(Service("select coalesce(max(l_retrycount), 0) from t_mms_resend where l_serialno = " +
                          std::to_string(serial)));
  }
  std::int64_t SendRows() const { return Number(Gateway("select count(*) from SM_Send_SM_List")); }
};

// A fresh world of a backend; null when its server is not there.
inline std::unique_ptr<TSendWorld> MakeSendWorld(TBackend backend) {
  if (backend != TBackend::SQLite) {
    auto world = MakeWorld(backend, {});
    return world ? std::make_unique<TSendWorld>(std::move(*world)) : nullptr;
  }
  auto dir = std::make_unique<TTempDir>();
  auto world = std::make_unique<TSendWorld>(MakeSqliteWorld(dir->Path()));
  world->DbDir = std::move(dir);
  return world;
}

}  // namespace mmszolt::send::test

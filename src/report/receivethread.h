// The failure-report worker: one thread per channel that reads the gateway's
// failed messages, reports each to the service database's failure procedure
// and marks the gateway row done.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "common/board.h"
#include "config/config.h"
#include "db/db.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"

namespace mmszolt::report {

// Values of RunState.
constexpr std::uint8_t RunStateCreated = 0;
constexpr std::uint8_t RunStateRunning = 1;
constexpr std::uint8_t RunStateEnded = 2;

// The most rows one batch handles; the select itself limits them.
constexpr int FailBatchSize = 50;

class TMMSZOLTReceiveThread {
 public:
  // Runs on the host's thread: builds the worker's own connections, statements
  // and call, then starts the thread. The channel's changing settings are read
  // afresh from config.Snapshot(PipeNO) at each use; settings is the record as
  // found now, used while nothing has been published for the channel. Throws
  // db::Error when the channel's connection string names no known provider.
  TMMSZOLTReceiveThread(THostContext& host, config::TMMSZOLTConfig& config, const config::TMMSZOLTSetItem& settings,
                        TClock& clock = RealClock());
  // Requests a stop and waits for the thread to end.
  ~TMMSZOLTReceiveThread();
  TMMSZOLTReceiveThread(const TMMSZOLTReceiveThread&) = delete;
  TMMSZOLTReceiveThread& operator=(const TMMSZOLTReceiveThread&) = delete;

  // Noticed before every cycle and before every row.
  void Terminate() { Terminated = true; }
  bool TerminateRequested() const { return Terminated; }
  std::uint8_t RunState() const { return State; }
  std::int32_t UpCount() const { return Up; }
  // Failure procedure calls that returned without error.
  std::int32_t FailCount() const { return Fail; }

  std::int32_t PipeNO() const { return Pipe; }
  // "pkg_sms_up.doFail" or "pkg_sms_up_base.doFail".
  const std::string& ProcedureName() const { return FailCall.ProcedureName(); }

 private:
  // One failed message as read from the select.
  struct TFailedRow {
    std::int32_t SerialNo = 0;
    std::string TaskCode;
    std::string Mobile;
    std::string Content;
    std::string SendTime;
    std::string ReportTime;
    std::string ErrorInfo;
    std::string SendSerial;
  };
  enum class TReport { Done, Failed, ConnectionLost };

  void Execute() noexcept;
  void Run();
  bool ConnectService();
  bool ConnectGateway();
  void ProcessFailedMessages();
  bool Fetch(const config::TMMSZOLTSetItem& settings, std::optional<std::int64_t> after);
  TFailedRow ReadRow(bool spStatus);
  TReport Report(const TFailedRow& row);
  bool Mark(std::int32_t serialNo);
  void ReconnectService() noexcept;
  void ReconnectGateway() noexcept;
  config::TChannelSnapshot Settings() const;

  // Every message begins "[ZOLT彩信通道<Pipe>接收线程]"; the formats stand
  // whole at the call sites, where the compiler checks them.

  THostContext& Host;
  config::TMMSZOLTConfig& Config;
  TClock& Clock;
  const std::int32_t Pipe;
  std::shared_ptr<TWorkerStats> Stats;  // what this worker publishes on the status board
  config::TChannelSnapshot FoundSettings;
  // Where the next batch begins when the last one left rows unmarked: above
  // this serialno. Worker thread only.
  std::optional<std::int64_t> PageAfter;
  // The serialno of the last row whose report lost the connection.
  std::optional<std::int64_t> LostAt;
  std::atomic<std::uint8_t> State{RunStateCreated};
  std::atomic<std::int32_t> Up{0};
  std::atomic<std::int32_t> Fail{0};
  std::atomic<bool> Terminated{false};
  // Released in reverse order: call and statements before their connections,
  // the service connection before the gateway connection.
  db::Connection Gateway;
  db::Connection Service;
  db::Query FailQuery;
  db::Query MarkQuery;
  db::StoredProc FailCall;
  std::thread Thread;  // last: started when everything else exists
};

}  // namespace mmszolt::report

#include "report/receivethread.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/stringmgr.h"
#include "db/statements.h"
#include "mmszolt/format.h"

namespace mmszolt::report {

using namespace std::chrono_literals;

namespace {

constexpr auto CyclePause = 5000ms;
constexpr auto BatchPause = 2000ms;
constexpr auto FailurePause = 1200ms;

// "1" exactly selects the base package; anything else, empty and null included,
// the ordinary one.
std::string FailProcedureName(const THostContext& host) {
  const bool base = host.PackageSet != nullptr && std::strcmp(host.PackageSet, "1") == 0;
  return Format("%s.doFail", base ? "pkg_sms_up_base" : "pkg_sms_up");
}

// "yyyymmddhhmmss", as the failure procedure takes its times.
std::string TimeText(int year, int month, int day, int hour, int minute, int second) {
  return Format("%.4d%.2d%.2d%.2d%.2d%.2d", year, month, day, hour, minute, second);
}

// An empty serial number reads as 0; one outside 32 bits is an error rather
// than a truncated number that would mark another row.
std::int32_t SerialNumber(const db::Field& field) {
  if (field.IsNull() || field.AsString().empty()) return 0;
  const std::int64_t value = field.AsInteger();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range(Format("serialno %lld is not a 32-bit integer", static_cast<long long>(value)));
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

TMMSZOLTReceiveThread::TMMSZOLTReceiveThread(THostContext& host, config::TMMSZOLTConfig& config,
                                             const config::TMMSZOLTSetItem& settings, TClock& clock)
    : Host(host),
      Config(config),
      Clock(clock),
      Pipe(settings.PipeNO),
      Stats(Board().Worker(settings.PipeNO, TWorkerKind::Report, 1, settings.PipeName)),
      Gateway(settings.ConnStr),
      Service(host.dmCall->conn->ConnectionString()),
      FailQuery(Gateway),
      MarkQuery(Gateway),
      FailCall(Service, FailProcedureName(host)) {
  auto copy = std::make_shared<config::TMMSZOLTSetItem>();
  copy->Assign(&settings);
  FoundSettings = std::move(copy);
  // The gateway statements are written per dialect: a channel whose database
  // kind is unknown cannot have them. The connection is not opened here: a
  // driver that names its kind at open does so when the run connects.
  Gateway.CheckDialect();
  Thread = std::thread([this] { Execute(); });
}

TMMSZOLTReceiveThread::~TMMSZOLTReceiveThread() {
  Terminate();
  if (Thread.joinable()) Thread.join();
}

// The published settings of the channel as they are now; the record found at
// construction if none has been published.
config::TChannelSnapshot TMMSZOLTReceiveThread::Settings() const {
  config::TChannelSnapshot current = Config.Snapshot(Pipe);
  return current ? current : FoundSettings;
}

void TMMSZOLTReceiveThread::Execute() noexcept {
  State = RunStateRunning;
  try {
    Run();
  } catch (...) {
    // An error escaping the loop ends the run like a stop request.
  }
  // The group waits for state 2 before it frees the worker: it must be set
  // even when the exit message cannot be logged.
  try {
    Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]退出", Pipe));
  } catch (...) {
  }
  Stats->State = TWorkerState::Ended;
  State = RunStateEnded;
}

void TMMSZOLTReceiveThread::Run() {
  Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]开始运行", Pipe));
  Stats->State = TWorkerState::Connecting;
  if (!ConnectService() || !ConnectGateway()) return;
  while (!Terminated) {
    Stats->State = TWorkerState::Idle;
    Clock.Sleep(CyclePause);
    if (Settings()->ProcessFail) {
      Stats->State = TWorkerState::Fetching;
      ProcessFailedMessages();
      Clock.Sleep(BatchPause);
    }
  }
}

bool TMMSZOLTReceiveThread::ConnectService() {
  try {
    Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]开始连接客服数据库...", Pipe));
    Service.Close();
    Service.Open();
    Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]连接客服数据库成功.", Pipe));
    return true;
  } catch (const std::exception& e) {
    Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]连接客服数据库出错：%s", Pipe, e.what()));
    return false;
  }
}

bool TMMSZOLTReceiveThread::ConnectGateway() {
  try {
    Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]开始连接SP数据库...", Pipe));
    Gateway.Close();
    Gateway.Open();
    Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]连接SP数据库成功.", Pipe));
    return true;
  } catch (const std::exception& e) {
    Host.LogSink->LogError(Format("[ZOLT彩信通道%d接收线程]连接SP数据库出错：%s", Pipe, e.what()));
    return false;
  }
}

// The select returns the oldest rows first, so rows left unmarked every time
// (a row that cannot be read, a mark the gateway refuses, a report that loses
// the connection at the same row twice running) would come back at the head
// of every batch and, 50 of them, hold up every row after them for good. A
// batch that leaves such a row unmarked before it reaches the end of the rows
// therefore has the next batch go on above the highest serialno it settled; a
// batch that reaches the end (fewer than 50 rows) or leaves nothing unmarked
// has the next one start from the oldest again, where the unmarked rows are
// tried once more. A report that loses the connection for the first time at a
// row leaves that row at the head of the next batch, as before: the next batch
// starts where this one did, or above the unmarked rows this one passed.
void TMMSZOLTReceiveThread::ProcessFailedMessages() {
  const config::TChannelSnapshot settings = Settings();
  const std::optional<std::int64_t> after = std::exchange(PageAfter, std::nullopt);
  if (!Fetch(*settings, after)) return;
  int rows = 0;
  int unmarked = 0;
  bool ended = true;      // the loop reached the end of the rows
  bool lostOnce = false;  // it ended at a row whose report lost the connection for the first time
  std::optional<std::int64_t> highest;
  const auto settled = [&highest](std::optional<std::int64_t> serialNo) {
    if (serialNo) highest = highest ? std::max(*highest, *serialNo) : *serialNo;
  };
  try {
    for (; !FailQuery.Eof(); FailQuery.Next()) {
      if (Terminated) return;
      ++rows;
      std::optional<std::int64_t> serialNo;
      try {
        serialNo = FailQuery.FieldByName("serialno").AsInteger();
      } catch (const std::exception&) {
        // ReadRow below says what is wrong with the row.
      }
      TFailedRow row;
      try {
        row = ReadRow(Settings()->SpStatus);
      } catch (const std::exception& e) {
        // A row that cannot be read is passed over instead of ending the batch.
        // It stays unmarked, for a person to look at.
        Host.LogSink->LogToFile(Format("[ZOLT彩信通道%d接收线程]处理失败短信时出现错误：%s", Pipe, e.what()));
        ++unmarked;
        settled(serialNo);
        continue;
      }
      const TReport outcome = Report(row);
      if (outcome == TReport::ConnectionLost) {
        if (serialNo && LostAt == serialNo) {
          ++unmarked;  // the same row again: it would end every batch
          settled(serialNo);
        } else {
          lostOnce = true;
        }
        LostAt = serialNo;
        ended = false;
        break;
      }
      if (!Mark(row.SerialNo)) ++unmarked;
      settled(serialNo);
    }
  } catch (const std::exception& e) {
    Host.LogSink->LogToFile(Format("[ZOLT彩信通道%d接收线程]处理失败短信时出现错误：%s", Pipe, e.what()));
    ended = false;
  } catch (...) {
    // Not one of ours: it ends the batch, not the worker.
    Host.LogSink->LogToFile(Format("[ZOLT彩信通道%d接收线程]处理失败短信时出现错误：%s", Pipe, UnknownErrorText));
    ended = false;
  }
  if (unmarked > 0 && highest && (!ended || rows >= FailBatchSize))
    PageAfter = highest;
  else if (lostOnce)
    PageAfter = after;
}

// Opens the failed-row select, of the rows above `after` only when it is
// given; false when it failed (the batch ends). A select that meets a closed
// session (a server's idle timeout, an ended session) reopens the gateway
// connection and is run once more on it: only a failure there ends the batch.
bool TMMSZOLTReceiveThread::Fetch(const config::TMMSZOLTSetItem& settings, std::optional<std::int64_t> after) {
  for (int attempt = 1;; ++attempt) {
    try {
      FailQuery.Close();
      const TStatementTexts& texts = StatementTexts(Gateway.GetDialect());
      FailQuery.SetSQL(after ? texts.FailSelectAfter : texts.FailSelect);
      // The code comes from the channel's settings: bound, never pasted into SQL.
      FailQuery.SetText("SpecialCode", settings.SpecialCode);
      if (after) FailQuery.SetInteger("After", *after);
      FailQuery.Open();
      return true;
    } catch (const std::exception& e) {
      Host.LogSink->LogError(Format("[ZOLT彩信通道%d接收线程]获取失败短信出错：%s", Pipe, e.what()));
      if (!db::MeansConnectionLost(e)) {
        Host.LogSink->LogToFile(FailQuery.Describe());
        return false;
      }
      Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]SP数据库连接断开，准备重新连接...", Pipe));
      ReconnectGateway();
      if (attempt >= 2 || !Gateway.Connected()) return false;
    }
  }
}

TMMSZOLTReceiveThread::TFailedRow TMMSZOLTReceiveThread::ReadRow(bool spStatus) {
  TFailedRow row;
  row.SerialNo = SerialNumber(FailQuery.FieldByName("serialno"));
  row.TaskCode = FailQuery.FieldByName("serviceid").AsString();
  row.Mobile = TStringMgr::Trim(FailQuery.FieldByName("sendtarget").AsString());
  row.Content = FailQuery.FieldByName("smcontent").AsString();
  const db::DateTime sent = FailQuery.FieldByName("requesttime").AsDateTime();
  row.SendTime = TimeText(sent.Year, sent.Month, sent.Day, sent.Hour, sent.Minute, sent.Second);
  const TLocalTime now = Clock.LocalNow();
  row.ReportTime = TimeText(now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second);
  row.ErrorInfo = FailQuery.FieldByName("failreason").AsString();
  if (spStatus) row.SendSerial = FailQuery.FieldByName("pad4").AsString();
  return row;
}

// A report that meets a closed session reopens the service connection and is
// made once more on it at once; only a failure there counts.
TMMSZOLTReceiveThread::TReport TMMSZOLTReceiveThread::Report(const TFailedRow& row) {
  for (int attempt = 1;; ++attempt) {
    try {
      if (FailCall.IsOpen()) FailCall.Close();
      FailCall.ClearParameters();
      FailCall.AddText("p_taskcode", 50, row.TaskCode);
      FailCall.AddText("p_mobile", 50, row.Mobile);
      FailCall.AddText("p_content", 4000, row.Content);
      FailCall.AddText("p_sendtime", 50, row.SendTime);
      FailCall.AddText("p_reporttime", 50, row.ReportTime);
      FailCall.AddText("p_errorcode", 50, "");
      FailCall.AddText("p_errorinfo", 500, row.ErrorInfo);
      FailCall.AddText("p_pipe", 10, "1");
      FailCall.AddText("p_sendserial", 100, row.SendSerial);
      FailCall.Execute();
      ++Fail;
      ++Stats->Channel->FailureReports;
      Stats->Channel->NoteSuccess();
      return TReport::Done;
    } catch (const std::exception& e) {
      Stats->Channel->NoteError(Format("[ZOLT彩信通道%d接收线程]处理失败短信出错：%s", Pipe, e.what()));
      Host.LogSink->LogError(Format("[ZOLT彩信通道%d接收线程]处理失败短信出错：%s", Pipe, e.what()));
      const bool lost = db::MeansConnectionLost(e);
      if (lost && attempt == 1) {
        Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]客服数据库连接断开，准备重新连接...", Pipe));
        ReconnectService();
        if (Service.Connected()) continue;
      }
      Host.LogSink->LogToFile(Format("[ZOLT彩信通道%d接收线程][serialno=%d][Mobile=%s][%s]", Pipe, row.SerialNo,
                                     row.Mobile.c_str(), row.Content.c_str()));
      Clock.Sleep(FailurePause);
      if (!lost) return TReport::Failed;
      if (attempt > 1) {
        Host.LogSink->LogInfo(Format("[ZOLT彩信通道%d接收线程]客服数据库连接断开，准备重新连接...", Pipe));
        ReconnectService();
      }
      return TReport::ConnectionLost;
    }
  }
}

// One immediate retry, on a reopened gateway connection when the first met a
// closed session; a row left unmarked (false) is read and reported again later.
bool TMMSZOLTReceiveThread::Mark(std::int32_t serialNo) {
  for (int attempt = 1;; ++attempt) {
    try {
      MarkQuery.Close();
      MarkQuery.SetSQL(StatementTexts(Gateway.GetDialect()).FailMark);
      MarkQuery.SetInteger("SerialNo", serialNo);
      MarkQuery.Execute();
      return true;
    } catch (const std::exception& e) {
      if (attempt < 2) {
        if (db::MeansConnectionLost(e)) ReconnectGateway();
        continue;
      }
      Host.LogSink->LogError(Format("[ZOLT彩信通道%d接收线程]标记已处理失败短信出错：%s", Pipe, e.what()));
      Host.LogSink->LogToFile(MarkQuery.Describe());
      Clock.Sleep(FailurePause);
      return false;
    }
  }
}

// Rebuilds the connection in place; a failure shows at its next statement.
void TMMSZOLTReceiveThread::ReconnectService() noexcept {
  try {
    Service.Close();
    Service.SetConnectionString("");
    Service.SetConnectionString(Host.dmCall->conn->ConnectionString());
    ++Stats->Channel->ServiceLost;  // a reconnect is made only for a lost connection
    Service.Open();
    ++Stats->Channel->ServiceReconnects;
  } catch (...) {
  }
}

void TMMSZOLTReceiveThread::ReconnectGateway() noexcept {
  try {
    Gateway.Close();
    Gateway.SetConnectionString("");
    Gateway.SetConnectionString(Settings()->ConnStr);
    ++Stats->Channel->GatewayLost;
    Gateway.Open();
    ++Stats->Channel->GatewayReconnects;
  } catch (...) {
  }
}

}  // namespace mmszolt::report

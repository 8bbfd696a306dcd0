#include "send/sendthread.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "common/stringmgr.h"
#include "common/text.h"
#include "db/statements.h"
#include "mmszolt/format.h"

namespace mmszolt::send {

using namespace std::chrono_literals;

namespace {

constexpr auto BatchPause = 500ms;
constexpr auto FetchTestPause = 500ms;
constexpr auto FetchReconnectPause = 500ms;
constexpr auto ArchiveReconnectPause = 50ms;
// While the gateway cannot be reached: the first pause between two tries,
// doubled after each failed one up to the longest.
constexpr std::chrono::milliseconds FirstGatewayPause = 500ms;
constexpr std::chrono::milliseconds LongestGatewayPause = 10s;
// One line a minute about a gateway that stays away.
constexpr auto ReopenLogInterval = std::chrono::minutes(1);

// A wait for the gateway ends this long before the held rows' hold time
// runs out: the two databases' clocks, their whole seconds and the last
// reopen's own time all come in between.
std::chrono::seconds HoldMargin(std::chrono::seconds hold) {
  return std::clamp(hold / 10, std::chrono::seconds(2), std::chrono::seconds(60));
}

// The whole text as a 64-bit integer, as the platform's StrToInt64 reads it.
std::int64_t ToInt64(const std::string& text) {
  const std::optional<std::int64_t> value = ParseInteger(text);
  if (!value) throw std::invalid_argument(Format("'%s' is not a valid integer value", text.c_str()));
  return *value;
}

std::string DateText(const TLocalTime& t) { return Format("%.4d-%.2d-%.2d", t.Year, t.Month, t.Day); }

// A date plus a number of days: calendar arithmetic, no time zone involved.
TLocalTime AddDays(const TLocalTime& t, int days) {
  using namespace std::chrono;
  const year_month_day later{sys_days{year{t.Year} / t.Month / t.Day} + std::chrono::days{days}};
  TLocalTime r;
  r.Year = static_cast<int>(later.year());
  r.Month = static_cast<int>(static_cast<unsigned>(later.month()));
  r.Day = static_cast<int>(static_cast<unsigned>(later.day()));
  return r;
}

}  // namespace

TMMSZOLTSendThread::TChannelDb::TChannelDb(const std::string& serviceConnStr, const std::string& gatewayConnStr,
                                           TLogSink& log, std::int32_t pipeNO, std::int32_t threadNO)
    : Service(serviceConnStr),
      Gateway(gatewayConnStr),
      SequenceQuery(Service),
      HoldQuery(Service),
      Submission(Gateway, log, pipeNO, threadNO),
      ResendCall(Service, "pkg_sms_send.ReSend"),
      ArchiveCall(Service, "pkg_sms_send.sendArchive"),
      FetchCall(Service, "pkg_sms_send.getUnsendSms"),
      ServiceBatch(Service) {}

TMMSZOLTSendThread::TMMSZOLTSendThread(THostContext& host, config::TMMSZOLTConfig& config, std::int32_t pipeNO,
                                       std::int32_t threadNO, TClock& clock)
    : Pipe(pipeNO),
      ThreadNumber(threadNO),
      LocalIP(TStringMgr::GetLocalIP()),
      Host(host),
      Config(config),
      Clock(clock),
      Stats(Board().Worker(pipeNO, TWorkerKind::Send, threadNO)) {
  if (const config::TMMSZOLTSetItem* found = config.Pipes.FindByPipeNO(pipeNO)) {
    Board().Channel(pipeNO, found->PipeName);
    auto copy = std::make_shared<config::TMMSZOLTSetItem>();
    copy->Assign(found);
    FoundSettings = std::move(copy);
    if (found->SendMobile) Carriers += "0,";
    if (found->SendUnicome) Carriers += "1,";
    if (found->SendTelecom) Carriers += "2,";
    Db = std::make_unique<TChannelDb>(host.dmCall->conn->ConnectionString(), found->ConnStr, *host.LogSink, pipeNO,
                                      threadNO);
  }
  Thread = std::thread([this] { Execute(); });
}

TMMSZOLTSendThread::~TMMSZOLTSendThread() {
  Terminate();
  if (Thread.joinable()) Thread.join();
}

// The published settings of the channel as they are now; the record found at
// construction if none has been published. Kept as the worker's own copy
// until the next publication, so that the workers of a channel do not meet
// each other at every message. Worker thread only.
config::TChannelSnapshot TMMSZOLTSendThread::Settings() const {
  const std::uint64_t generation = Config.Generation();
  if (!OwnSettings || generation != SettingsGeneration) {
    const config::TChannelSnapshot current = Config.Snapshot(Pipe);
    if (current) {
      auto copy = std::make_shared<config::TMMSZOLTSetItem>();
      copy->Assign(current.get());
      OwnSettings = std::move(copy);
    } else {
      OwnSettings = FoundSettings;
    }
    SettingsGeneration = generation;
  }
  return OwnSettings;
}

std::string TMMSZOLTSendThread::UserName() const {
  if (Host.User == nullptr || Host.User->UserName == nullptr) return {};
  return Host.User->UserName;
}

void TMMSZOLTSendThread::Execute() noexcept {
  try {
    Run();
  } catch (...) {
    // Run guards its own work; only a failing log sink gets here.
  }
  // Running must clear even when the exit message cannot be logged: the host
  // waits for it before it frees the group.
  try {
    LogInfo(Format("ZOLT彩信通道%d发送线程%d退出", Pipe, ThreadNumber));
  } catch (...) {
  }
  SetState(TWorkerState::Ended);
  IsRunning = false;
}

void TMMSZOLTSendThread::Run() {
  LogInfo(Format("ZOLT彩信通道%d发送线程%d开始运行", Pipe, ThreadNumber));
  if (Carriers.empty()) {
    LogError(Format("ZOLT彩信通道%d发送线程%d 请先选择要发送的手机号码类型再发送短信！", Pipe, ThreadNumber));
    return;
  }
  if (!ConnectPhase()) return;
  OpenJournal();
  Reconcile();
  MainLoop();
}

bool TMMSZOLTSendThread::ConnectPhase() {
  SetState(TWorkerState::Connecting);
  Connected = true;
  LogInfo(Format("ZOLT彩信通道%d发送线程%d开始联接客服数据库...", Pipe, ThreadNumber));
  try {
    Db->Service.Close();
    Db->Service.Open();
    if (Db->Service.Connected()) {
      LogInfo(Format("ZOLT彩信通道%d发送线程%d连接客服数据库成功!", Pipe, ThreadNumber));
    } else {
      LogInfo(Format("ZOLT彩信通道%d发送线程%d连接客服数据库失败", Pipe, ThreadNumber));
      Connected = false;
    }
  } catch (const std::exception& e) {
    LogError(Format("ZOLT彩信通道%d发送线程%d连接客服数据库出错: %s", Pipe, ThreadNumber, e.what()));
    Connected = false;
  }
  if (Connected) {
    Db->Gateway.Close();
    LogInfo(Format("ZOLT彩信通道%d发送线程%d连接通道数据库...", Pipe, ThreadNumber));
    try {
      Db->Gateway.Open();
      if (Db->Gateway.Connected()) {
        LogInfo(Format("ZOLT彩信通道%d发送线程%d连接通道数据库成功!", Pipe, ThreadNumber));
      } else {
        LogInfo(Format("ZOLT彩信通道%d发送线程%d连接通道数据库失败", Pipe, ThreadNumber));
        Connected = false;
      }
    } catch (const std::exception& e) {
      LogError(Format("ZOLT彩信通道%d发送线程%d连接通道数据库出错: %s", Pipe, ThreadNumber, e.what()));
      Connected = false;
    }
  }
  return Connected;
}

void TMMSZOLTSendThread::MainLoop() {
  try {
    while (!Terminated) {
      // Nothing new is fetched while the service database is still owed a call.
      if (!Owed.empty() && !SettleOwed()) {
        Clock.Sleep(FetchReconnectPause);
        continue;
      }
      const config::TChannelSnapshot settings = Settings();
      if (LastFetchEmpty && settings->ScanSendSep > 0) {
        const auto passed = std::chrono::duration_cast<std::chrono::seconds>(Clock.Now() - LastFetchTime).count();
        if (passed < settings->ScanSendSep) {
          SetState(TWorkerState::Idle);
          Clock.Sleep(FetchTestPause);
          continue;
        }
      }
      // Nothing is taken from the queue while the gateway is away.
      if (GatewayLost) {
        if (AwaitGateway(false) != TWait::Ready) continue;
      }
      try {
        BatchTakenAt = Clock.Now();
        Fetch(*settings);
      } catch (const std::exception& e) {
        if (db::MeansConnectionLost(e)) {
          LogInfo(Format("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：%s", Pipe, ThreadNumber, e.what()));
          ++Stats->Channel->ServiceLost;
          ReconnectService(TReconnectSet::Fetch);
          Clock.Sleep(FetchReconnectPause);
          continue;
        }
        LogInfo(
            Format("ZOLT彩信通道%d发送线程%d获取待发短信出错,短信发送线程即将退出：%s", Pipe, ThreadNumber, e.what()));
        break;
      }
      // A started batch is finished whatever the terminate request says,
      // unless it comes while the worker waits for its gateway.
      while (!Db->FetchCall.Eof()) {
        try {
          if (!ProcessRow()) break;
        } catch (...) {
          HandBackRestOfBatch();
          throw;
        }
        // The next row was read while the archive ran: the cursor is on it.
        if (!std::exchange(Ahead.Taken, false)) Db->FetchCall.Next();
      }
      Clock.Sleep(BatchPause);
    }
  } catch (const std::exception& e) {
    LogError(Format("ZOLT彩信通道%d发送线程%d出错,即将退出: %s", Pipe, ThreadNumber, e.what()));
  } catch (...) {
    // Not one of ours (they all derive from std::exception): still said, and
    // what the service database is owed is still settled below.
    LogError(Format("ZOLT彩信通道%d发送线程%d出错,即将退出: %s", Pipe, ThreadNumber, UnknownErrorText));
  }
  // One last try for what the service database is still owed; what it cannot
  // take now stays handed out there, and the log says how much.
  if (!Owed.empty() && !SettleOwed()) {
    LogError(Format("ZOLT彩信通道%d发送线程%d退出时仍有%d条短信未能通知客服数据库", Pipe, ThreadNumber,
                    static_cast<int>(Owed.size())));
  }
  JournalFlush();
}

// Settles the calls owed to the service database, in order. False when the
// connection is lost again (it is rebuilt, and the rest wait for the next try).
bool TMMSZOLTSendThread::SettleOwed() {
  while (!Owed.empty()) {
    const TOwedCall owed = Owed.front();
    try {
      if (owed.IsArchive) {
        if (StillQueued(owed.Serial)) CallArchive(owed);
      } else {
        CallResend(owed.Serial);
      }
    } catch (const std::exception& e) {
      if (db::MeansConnectionLost(e)) {
        LogInfo(Format("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：%s", Pipe, ThreadNumber, e.what()));
        ++Stats->Channel->ServiceLost;
        ReconnectService(TReconnectSet::Fetch);
        return false;
      }
      LogError(owed.IsArchive ? Format("ZOLT彩信通道%d发送线程%d归档已发短信出错：%s", Pipe, ThreadNumber, e.what())
                              : Format("ZOLT彩信通道%d发送线程%d设置短信重发出错：%s", Pipe, ThreadNumber, e.what()));
    }
    Owed.pop_front();
    JournalDone(owed.Serial);
  }
  return true;
}

// A row that cannot be processed ends the worker; the rows after it in the
// batch were handed out to this worker too, so they go back before it ends.
void TMMSZOLTSendThread::HandBackRestOfBatch() {
  db::StoredProc& rows = Db->FetchCall;
  if (!std::exchange(Ahead.Taken, false)) rows.Next();
  for (; !rows.Eof(); rows.Next()) {
    try {
      Owed.push_back({false, ToInt64(rows.FieldByName("l_serialno").AsString())});
    } catch (const std::exception&) {
      // Without a serial nothing can be said about the row.
    }
  }
  SettleOwed();
}

void TMMSZOLTSendThread::Fetch(const config::TMMSZOLTSetItem& settings) {
  SetState(TWorkerState::Fetching);
  NextSerial.reset();
  Ahead = {};
  db::StoredProc& call = Db->FetchCall;
  if (call.IsOpen()) call.Close();
  call.ClearParameters();
  call.AddText("p_pipe", 10, "42");
  call.AddText("p_childPipe", 10, std::to_string(Pipe));
  call.AddText("p_clientip", 50, LocalIP);
  call.AddText("p_threadno", 10, std::to_string(ThreadNumber));
  call.AddText("p_segment", 10, Carriers);
  call.AddInteger("p_rowcnt", 20, settings.FetchCnt);
  call.AddText("p_mms", 10, "1");
  call.AddText("p_specifypipe", 10, "0");
  call.Open();
  LastFetchEmpty = call.IsEmpty();
  LastFetchTime = Clock.Now();
  // Nothing to send: the closes that wait for the next record are written.
  if (LastFetchEmpty) JournalFlush();
  SetState(LastFetchEmpty ? TWorkerState::Idle : TWorkerState::Submitting);
}

TFetchedMessage TMMSZOLTSendThread::ReadMessage() {
  const db::StoredProc& row = Db->FetchCall;
  TFetchedMessage m;
  m.Serial = ToInt64(row.FieldByName("l_serialno").AsString());
  m.TaskCode = row.FieldByName("c_taskcode").AsString();
  m.Mobile = TStringMgr::Trim(row.FieldByName("c_mobile").AsString());
  m.Subject = row.FieldByName("c_subject").AsString();
  m.Priority = row.FieldByName("c_priority").AsString();
  m.BeginDate = row.FieldByName("c_limmitdatebegin").AsString();
  m.EndDate = row.FieldByName("c_limmitdateend").AsString();
  m.BeginHour = row.FieldByName("l_limmittimebegin").AsString();
  m.EndHour = row.FieldByName("l_limmittimeend").AsString();
  const db::DateTime created = row.FieldByName("d_createdate").AsDateTime();
  m.CreateDay = Format("%.4d%.2d%.2d", created.Year, created.Month, created.Day);
  m.Content = row.FieldByName("b_mmscontent").AsBlob();
  if (m.BeginDate.empty()) {
    const TLocalTime today = Clock.LocalNow();
    m.BeginDate = DateText(today);
    m.EndDate = DateText(AddDays(today, Settings()->ValidDay));
  }
  return m;
}

// The message of the row under the cursor: the one read ahead, while the
// previous row's archive ran, or read now. A row that could not be read ahead
// fails here, where it would have been read.
TFetchedMessage TMMSZOLTSendThread::TakeMessage() {
  if (Ahead.Error) std::rethrow_exception(std::exchange(Ahead.Error, nullptr));
  if (Ahead.Message) {
    TFetchedMessage message = std::move(*Ahead.Message);
    Ahead.Message.reset();
    return message;
  }
  return ReadMessage();
}

// Moves the cursor to the next row and reads its message and the files of
// its first frame, while the current row's archive is on the server.
void TMMSZOLTSendThread::ReadAhead() {
  Db->FetchCall.Next();
  Ahead.Taken = true;
  try {
    Ahead.Message = ReadMessage();
  } catch (...) {
    Ahead.Error = std::current_exception();
    return;
  }
  Db->Submission.Prefetch(*Ahead.Message);
}

// A sequence that meets a closed session (a restart, an ended or idle-closed
// session) is asked again once on the reopened connection, so that such a
// session costs the message no hand-back. A serial drawn with the previous
// row's archive is the first attempt's answer.
bool TMMSZOLTSendThread::DrawSendSerial(std::int64_t& sendSerial) {
  for (int attempt = 1;; ++attempt) {
    try {
      if (std::optional<TDrawnSerial> drawn = std::exchange(NextSerial, std::nullopt)) {
        if (drawn->Error) std::rethrow_exception(drawn->Error);
        sendSerial = drawn->Value;
        return true;
      }
      db::Query& query = Db->SequenceQuery;
      query.Close();
      if (query.SQL().empty()) query.SetSQL(StatementTexts(Db->Service.GetDialect()).SendSerial);
      query.Open();
      sendSerial = ToInt64(query.FieldByIndex(0).AsString());
      return true;
    } catch (const std::exception& e) {
      if (!db::MeansConnectionLost(e)) {
        LogError(Format("ZOLT彩信通道%d发送线程%d获取短信发送序列出错：%s", Pipe, ThreadNumber, e.what()));
        return false;
      }
      LogInfo(Format("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：%s", Pipe, ThreadNumber, e.what()));
      ++Stats->Channel->ServiceLost;
      if (!ReconnectService(TReconnectSet::Fetch) || attempt >= 2) return false;
    }
  }
}

// A message whose step met a lost gateway connection is not the message's
// fault: the connection is rebuilt (waited for while the gateway is away)
// and the message tried once more on it; only a failure there hands it back.
bool TMMSZOLTSendThread::ProcessRow() {
  const TFetchedMessage message = TakeMessage();
  // A gateway found lost at the previous row is waited for first: the row
  // stays with this worker meanwhile instead of failing.
  if (GatewayLost) {
    if (AwaitGateway(true) != TWait::Ready) {
      LeaveBatch();
      return false;
    }
  }
  std::int64_t sendSerial = 0;
  // Without a send serial the message is not submitted; it is handed back as
  // soon as the service database answers again, instead of staying handed out.
  if (!DrawSendSerial(sendSerial)) {
    Owed.push_back({false, message.Serial});
    return true;
  }

  Db->Submission.SetAttachmentLimit(Config.AttachmentLimit());
  TSubmitResult result = Db->Submission.Submit(message, sendSerial, *Settings(), JournalHook(message, sendSerial));
  if (result.Outcome == TSubmitOutcome::Failed && (result.GatewayConnectionLost || !Db->Gateway.Connected())) {
    GatewayLost = true;
    if (AwaitGateway(true) != TWait::Ready) {
      LeaveBatch();
      return false;
    }
    if (!SubmitAgain(message, sendSerial, result)) return true;
  }
  const bool resend = result.Outcome == TSubmitOutcome::Failed;
  if (result.Outcome != TSubmitOutcome::NoFrames) ++Processed;
  TChannelStats& counts = *Stats->Channel;
  if (result.Outcome == TSubmitOutcome::Submitted) {
    ++counts.Submitted;
    counts.NoteSuccess();
  }
  if (result.Outcome == TSubmitOutcome::NoFrames) ++counts.ArchivedWithoutFrames;
  if (resend) ++counts.HandedBack;
  if (result.GatewayConnectionLost) ++counts.GatewayLost;
  if (!resend) Archive(message, sendSerial, result);
  if (resend) Resend(message, result);
  // Told, or told it could not take it: only a call still owed keeps the
  // message's record open.
  if (Owed.empty() || Owed.back().Serial != message.Serial) JournalDoneLater(message.Serial);
  return true;
}

// The second try of a message on a fresh gateway connection. A send row whose
// insert met the lost connection may have been committed before it went: then
// the message is in the gateway and is archived, not sent twice. Otherwise it
// goes again under a new send serial, since a list row of the old one may be
// there. False when no send serial could be drawn (the message is owed a
// hand-back).
bool TMMSZOLTSendThread::SubmitAgain(const TFetchedMessage& message, std::int64_t& sendSerial, TSubmitResult& result) {
  if (result.SendRowFailed) {
    try {
      if (Db->Submission.SendRowExists(sendSerial)) {
        result.Outcome = TSubmitOutcome::Submitted;
        return true;
      }
    } catch (const std::exception& e) {
      LogError(Format("ZOLT彩信通道%d发送线程%d发送短信出错：%s", Pipe, ThreadNumber, e.what()));
      if (db::MeansConnectionLost(e)) GatewayLost = true;
      return true;  // still failed: handed back
    }
  }
  if (!DrawSendSerial(sendSerial)) {
    Owed.push_back({false, message.Serial});
    return false;
  }
  result = Db->Submission.Submit(message, sendSerial, *Settings(), JournalHook(message, sendSerial));
  if (result.Outcome == TSubmitOutcome::Failed && (result.GatewayConnectionLost || !Db->Gateway.Connected())) {
    GatewayLost = true;  // waited for at the next row
  }
  return true;
}

// Leaves the rest of the batch, the current row included, to the service
// database: said nothing about, each row is pending again once its hold time
// has run out. A hand-back would cost each a try and, over a long outage,
// give good messages up; and nothing can be sent while the gateway is away.
void TMMSZOLTSendThread::LeaveBatch() {
  int rows = 0;
  for (db::StoredProc& call = Db->FetchCall; !call.Eof(); call.Next()) ++rows;
  LogInfo(Format("ZOLT彩信通道%d发送线程%d通道数据库尚未恢复，本批余下%d条短信留待保留时间过后重发", Pipe, ThreadNumber,
                 rows));
}

// Waits until the gateway connection is open again, trying it with a growing
// pause. While rows are held the wait ends before their hold time runs out,
// so that no other worker is handed a row this one still means to send.
TMMSZOLTSendThread::TWait TMMSZOLTSendThread::AwaitGateway(bool holdingRows) {
  std::optional<TTimePoint> leaveAt;
  if (holdingRows) {
    const std::chrono::seconds hold = HoldTime();
    leaveAt = BatchTakenAt + hold - HoldMargin(hold);
  }
  std::chrono::milliseconds pause = FirstGatewayPause;
  while (!ReopenGateway()) {
    if (Terminated) return TWait::Stopped;
    if (leaveAt && Clock.Now() + pause >= *leaveAt) return TWait::HoldRunningOut;
    // The pause is slept in pieces, so that a stop request is seen soon.
    for (auto left = pause; left > 0ms && !Terminated; left -= std::min(left, FetchTestPause)) {
      Clock.Sleep(std::min(left, FetchTestPause));
    }
    if (Terminated) return TWait::Stopped;
    pause = std::min(pause * 2, LongestGatewayPause);
  }
  return TWait::Ready;
}

// One try to open the gateway connection anew. The first failure is logged,
// then one line a minute with the number of tries, and the success after them.
bool TMMSZOLTSendThread::ReopenGateway() {
  db::Connection& gateway = Db->Gateway;
  const std::string connStr = gateway.ConnectionString();
  gateway.Close();
  gateway.SetConnectionString({});
  gateway.SetConnectionString(connStr);
  if (ReopenFailures == 0) LogInfo(Format("ZOLT彩信通道%d发送线程%d开始重新连接通道数据库...", Pipe, ThreadNumber));
  SetState(TWorkerState::Reconnecting);
  try {
    gateway.Open();
    if (!gateway.Connected()) throw std::runtime_error("not connected");
  } catch (const std::exception& e) {
    ++ReopenFailures;
    const TTimePoint now = Clock.Now();
    if (ReopenFailures == 1) {
      LogInfo(Format("ZOLT彩信通道%d发送线程%d重新连接通道数据库出错：%s", Pipe, ThreadNumber, e.what()));
      ReopenLoggedAt = now;
    } else if (now - ReopenLoggedAt >= ReopenLogInterval) {
      LogInfo(Format("ZOLT彩信通道%d发送线程%d重新连接通道数据库出错(已%d次)：%s", Pipe, ThreadNumber, ReopenFailures,
                     e.what()));
      ReopenLoggedAt = now;
    }
    return false;
  }
  if (ReopenFailures > 1) {
    LogInfo(Format("ZOLT彩信通道%d发送线程%d重新连接通道数据库成功(出错%d次后)", Pipe, ThreadNumber, ReopenFailures));
  } else {
    LogInfo(Format("ZOLT彩信通道%d发送线程%d重新连接通道数据库成功", Pipe, ThreadNumber));
  }
  ++Stats->Channel->GatewayReconnects;
  ReopenFailures = 0;
  GatewayLost = false;
  return true;
}

// The service database's hold time, asked when a wait with rows begins; the
// last one it said (at first the default) when it cannot say.
std::chrono::seconds TMMSZOLTSendThread::HoldTime() {
  try {
    db::Query& query = Db->HoldQuery;
    query.Close();
    query.SetSQL(StatementTexts(Db->Service.GetDialect()).HoldSeconds);
    query.Open();
    const std::int64_t seconds = query.Eof() ? 0 : query.FieldByIndex(0).AsInteger();
    query.Close();
    if (seconds >= 1) KnownHoldTime = std::chrono::seconds(seconds);
  } catch (const std::exception& e) {
    Host.LogSink->LogToFile(Format("ZOLT彩信通道%d发送线程%d读取保留时间出错：%s", Pipe, ThreadNumber, e.what()));
  }
  return KnownHoldTime;
}

void TMMSZOLTSendThread::CallArchive(const TOwedCall& owed, bool drawNext) {
  db::StoredProc& call = Db->ArchiveCall;
  if (call.IsOpen()) call.Close();
  call.ClearParameters();
  call.AddText("p_del", 10, "1");
  call.AddText("p_serial", 10, std::to_string(owed.Serial));
  call.AddText("p_sendserial", 10, std::to_string(owed.SendSerial));
  call.AddInteger("p_order", 10, owed.Order);
  call.AddText("p_content", 500, "");
  call.AddText("p_user", 50, UserName());
  call.AddInteger("p_serialmode", 10, 0);
  call.AddInteger("p_serialresidual", 10, 0);
  call.AddInteger("p_spseqint", 10, 0);
  call.AddText("p_spseqstr", 50, "0");
  call.AddText("p_adcontent", 4000, "");
  call.AddInteger("p_splitcount", 10, 1);
  call.AddText("p_spstatus", 10, owed.Submitted ? "0" : "1");
  if (!drawNext) {
    call.Execute();
    return;
  }
  // The archive and the next serial do not depend on each other: one wait
  // for both. A serial drawn behind a failed archive is dropped (a gap in the
  // sequence) and the next row draws its own, as after any failed archive.
  NextSerial.reset();
  db::Query& query = Db->SequenceQuery;
  query.Close();
  if (query.SQL().empty()) query.SetSQL(StatementTexts(Db->Service.GetDialect()).SendSerial);
  db::Batch& batch = Db->ServiceBatch;
  const std::size_t archive = batch.Add(call);
  const std::size_t serial = batch.Add(query);
  batch.Run([this] { ReadAhead(); });
  batch.Rethrow(archive);
  TDrawnSerial drawn;
  try {
    batch.Rethrow(serial);
    drawn.Value = ToInt64(query.FieldByIndex(0).AsString());
  } catch (...) {
    drawn.Error = std::current_exception();
  }
  NextSerial = std::move(drawn);
}

void TMMSZOLTSendThread::Archive(const TFetchedMessage& message, std::int64_t sendSerial, const TSubmitResult& result) {
  TOwedCall archive;
  archive.IsArchive = true;
  archive.Serial = message.Serial;
  archive.SendSerial = sendSerial;
  archive.Submitted = result.Outcome == TSubmitOutcome::Submitted;
  // A message without frames walked none: its order is 1, not the previous
  // message's stop index plus one.
  archive.Order = archive.Submitted ? result.FrameIndex + 1 : 1;
  // Only where the batch goes in one wait (PostgreSQL), and only for a row
  // that follows in this batch.
  const bool drawNext = Db->FetchCall.HasNext() && Db->ServiceBatch.Pipelined();
  try {
    CallArchive(archive, drawNext);
  } catch (const std::exception& e) {
    if (!db::MeansConnectionLost(e)) {
      LogError(Format("ZOLT彩信通道%d发送线程%d归档已发短信出错：%s", Pipe, ThreadNumber, e.what()));
      return;
    }
    LogError(Format("ZOLT彩信通道%d发送线程%d客服数据库连接断开：%s", Pipe, ThreadNumber, e.what()));
    ++Stats->Channel->ServiceLost;
    // The message is in the gateway already: only its archive is retried,
    // never its submission, so that it is never delivered twice. Once now,
    // after a good reconnect, and otherwise before the next fetch.
    if (ReconnectService(TReconnectSet::Archive)) {
      try {
        if (StillQueued(archive.Serial)) CallArchive(archive);
        return;
      } catch (const std::exception& again) {
        LogError(Format("ZOLT彩信通道%d发送线程%d归档已发短信出错：%s", Pipe, ThreadNumber, again.what()));
        if (!db::MeansConnectionLost(again)) return;
      }
    }
    Owed.push_back(archive);
  }
}

// Whether the service database still queues the message. An archive whose
// answer the lost connection took may have been committed: it removed the
// message, and calling it again would archive the message twice.
bool TMMSZOLTSendThread::StillQueued(std::int64_t serial) {
  db::Query queued(Db->Service);
  queued.SetSQL(StatementTexts(Db->Service.GetDialect()).QueuedCount);
  queued.SetInteger("Serial", serial);
  queued.Open();
  return queued.FieldByIndex(0).AsInteger() > 0;
}

void TMMSZOLTSendThread::CallResend(std::int64_t serial) {
  db::StoredProc& call = Db->ResendCall;
  if (call.IsOpen()) call.Close();
  call.ClearParameters();
  call.AddText("p_serial", 10, std::to_string(serial));
  call.AddText("p_content", 500, "");
  call.AddInteger("p_del", 10, 1);
  call.Execute();
}

// A hand-back that meets a lost connection is tried once more right after a
// good reconnect: a session that was gone ran nothing, so the message is not
// handed back twice. When the reconnect fails, or the retry meets a lost
// connection again, the hand-back is owed (once) and settled before the next
// fetch.
void TMMSZOLTSendThread::Resend(const TFetchedMessage& message, const TSubmitResult& result) {
  try {
    CallResend(message.Serial);
    return;
  } catch (const std::exception& e) {
    LogError(Format("ZOLT彩信通道%d发送线程%d设置短信重发出错：%s", Pipe, ThreadNumber, e.what()));
    Host.LogSink->LogToFile(result.LastStatement);
    if (!db::MeansConnectionLost(e)) return;
    LogInfo(Format("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：%s", Pipe, ThreadNumber, e.what()));
    ++Stats->Channel->ServiceLost;
  }
  if (ReconnectService(TReconnectSet::Fetch)) {
    try {
      CallResend(message.Serial);
      return;
    } catch (const std::exception& again) {
      LogError(Format("ZOLT彩信通道%d发送线程%d设置短信重发出错：%s", Pipe, ThreadNumber, again.what()));
      if (!db::MeansConnectionLost(again)) return;
    }
  }
  Owed.push_back({false, message.Serial});
}

bool TMMSZOLTSendThread::ReconnectService(TReconnectSet set) {
  SetState(TWorkerState::Reconnecting);
  db::Connection& service = Db->Service;
  service.Close();
  service.SetConnectionString({});
  service.SetConnectionString(Host.dmCall->conn->ConnectionString());
  if (set == TReconnectSet::Fetch) {
    LogInfo(Format("ZOLT彩信通道%d发送线程%d开始重新连接客服数据库...", Pipe, ThreadNumber));
    try {
      service.Open();
      if (service.Connected()) {
        LogInfo(Format("ZOLT彩信通道%d发送线程%d重新连接客服数据库成功", Pipe, ThreadNumber));
      } else {
        LogInfo(Format("ZOLT彩信通道%d发送线程%d重新连接客服数据库失败", Pipe, ThreadNumber));
      }
    } catch (const std::exception& e) {
      LogError(Format("ZOLT彩信通道%d发送线程%d重新连接数据出错：%s", Pipe, ThreadNumber, e.what()));
    }
  } else {
    LogInfo(Format("ZOLT彩信通道%d发送线程%d开始连接客服数据库...", Pipe, ThreadNumber));
    try {
      service.Open();
      LogInfo(Format("ZOLT彩信通道%d发送线程%d连接客服数据库成功！", Pipe, ThreadNumber));
    } catch (const std::exception& e) {
      LogError(Format("ZOLT彩信通道%d发送线程%d重连客服数据库出错: %s", Pipe, ThreadNumber, e.what()));
    }
    Clock.Sleep(ArchiveReconnectPause);
  }
  if (service.Connected()) ++Stats->Channel->ServiceReconnects;
  return service.Connected();
}

void TMMSZOLTSendThread::OpenJournal() {
  if (!Config.KeepJournal()) return;
  std::string logDir;
  {
    const std::lock_guard lock(Host.LogSink->FileLock);
    logDir = Host.LogSink->FileWriter.LogDir;
  }
  try {
    Journal = JournalFor(JournalPath(logDir, Pipe), Config.JournalSync());
    for (const std::string& problem : Journal->TakeProblems()) {
      LogError(Format("ZOLT彩信通道%d发送线程%d提交日志有损坏：%s", Pipe, ThreadNumber, problem.c_str()));
    }
  } catch (const std::exception& e) {
    LogError(Format("ZOLT彩信通道%d发送线程%d打开提交日志出错：%s", Pipe, ThreadNumber, e.what()));
  }
}

// The records a host left open name messages whose send row may be in the
// gateway although the service database was never told. One the gateway has
// and the service database still holds is archived with its send serial
// instead of being submitted a second time; the others are closed and go
// their way (a message not in the gateway is handed out again once the hold
// time has passed).
void TMMSZOLTSendThread::Reconcile() {
  if (!Journal) return;
  const std::vector<TJournalRecord> records = Journal->TakeLeftOpen();
  if (records.empty()) return;
  for (const TJournalRecord& r : records) {
    const auto serial = static_cast<long long>(r.Serial);
    const auto sendSerial = static_cast<long long>(r.SendSerial);
    try {
      const bool submitted = Db->Submission.SendRowExists(r.SendSerial);
      const bool held = StillQueued(r.Serial);
      if (submitted && held) {
        LogInfo(Format("ZOLT彩信通道%d发送线程%d短信%lld已提交到通道数据库(发送序列%lld),补做归档", Pipe, ThreadNumber,
                       serial, sendSerial));
        TOwedCall archive;
        archive.IsArchive = true;
        archive.Serial = r.Serial;
        archive.SendSerial = r.SendSerial;
        archive.Order = r.Order;
        archive.Submitted = true;
        Owed.push_back(archive);  // settled before the first fetch; its record closes then
        continue;
      }
      LogInfo(submitted ? Format("ZOLT彩信通道%d发送线程%d短信%lld(发送序列%lld)已不在待发队列,无需归档", Pipe,
                                 ThreadNumber, serial, sendSerial)
                        : Format("ZOLT彩信通道%d发送线程%d短信%lld(发送序列%lld)未提交到通道数据库,照常发送", Pipe,
                                 ThreadNumber, serial, sendSerial));
      Journal->Close(r.Serial, r.SendSerial);
    } catch (const std::exception& e) {
      // The record stays open for the next start.
      LogError(Format("ZOLT彩信通道%d发送线程%d核对提交日志出错(短信%lld)：%s", Pipe, ThreadNumber, serial, e.what()));
    }
  }
}

TGatewaySubmission::TBeforeSendRow TMMSZOLTSendThread::JournalHook(const TFetchedMessage& message,
                                                                   std::int64_t sendSerial) {
  return [this, &message, sendSerial](int order) { JournalRecord(message, sendSerial, order); };
}

void TMMSZOLTSendThread::JournalRecord(const TFetchedMessage& message, std::int64_t sendSerial, int order) {
  if (!Journal) return;
  JournalDoneWaiting();
  try {
    Journal->Open({ThreadNumber, message.Serial, sendSerial, order});
  } catch (const std::exception& e) {
    // The message still goes: without its record it is only as safe across a
    // crash as without a journal.
    LogError(Format("ZOLT彩信通道%d发送线程%d写提交日志出错：%s", Pipe, ThreadNumber, e.what()));
  }
}

void TMMSZOLTSendThread::JournalDone(std::int64_t serial) {
  if (!Journal) return;
  try {
    Journal->CloseMessage(serial);
  } catch (const std::exception& e) {
    LogError(Format("ZOLT彩信通道%d发送线程%d写提交日志出错：%s", Pipe, ThreadNumber, e.what()));
  }
}

// The record of a message the service database has been told about is
// closed with the next record this worker opens, while that one's list row
// runs, or at the next flush.
void TMMSZOLTSendThread::JournalDoneLater(std::int64_t serial) {
  if (!Journal) return;
  JournalDoneWaiting();
  DoneLater = serial;
}

void TMMSZOLTSendThread::JournalDoneWaiting() {
  if (const std::optional<std::int64_t> done = std::exchange(DoneLater, std::nullopt)) JournalDone(*done);
}

void TMMSZOLTSendThread::JournalFlush() {
  if (!Journal) return;
  JournalDoneWaiting();
  try {
    Journal->Flush();
  } catch (const std::exception& e) {
    LogError(Format("ZOLT彩信通道%d发送线程%d写提交日志出错：%s", Pipe, ThreadNumber, e.what()));
  }
}

}  // namespace mmszolt::send

// The send worker: one thread that moves the MMS queued for one channel from
// the service database into the channel's gateway database.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/board.h"
#include "config/config.h"
#include "db/db.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "send/journal.h"
#include "send/submission.h"

namespace mmszolt::send {

class TMMSZOLTSendThread {
 public:
  // Runs on the host's thread: looks the channel up in the store, builds the
  // worker's own connections, calls and statements, and starts the thread.
  // The channel's changing settings are read afresh from config.Snapshot at
  // each use, on the worker's thread.
  TMMSZOLTSendThread(THostContext& host, config::TMMSZOLTConfig& config, std::int32_t pipeNO, std::int32_t threadNO,
                     TClock& clock = RealClock());
  // Requests a stop and waits for the thread to end.
  ~TMMSZOLTSendThread();
  TMMSZOLTSendThread(const TMMSZOLTSendThread&) = delete;
  TMMSZOLTSendThread& operator=(const TMMSZOLTSendThread&) = delete;

  // Noticed at the top of the main loop (a started batch is finished), and at
  // each pause while the worker waits for its gateway (the rows it still
  // holds are then left to the hold time).
  void Terminate() { Terminated = true; }
  bool Running() const { return IsRunning; }
  // Messages with at least one frame handed to the gateway, successful or not.
  std::int32_t ProcessedCount() const { return Processed; }

  std::int32_t PipeNO() const { return Pipe; }
  std::int32_t ThreadNO() const { return ThreadNumber; }
  const std::string& LocalAddress() const { return LocalIP; }
  const std::string& CarrierFilter() const { return Carriers; }

 private:
  // What exists only when the channel was found at construction.
  struct TChannelDb {
    TChannelDb(const std::string& serviceConnStr, const std::string& gatewayConnStr, TLogSink& log, std::int32_t pipeNO,
               std::int32_t threadNO);
    // Members are released in reverse order: calls, statements, connections.
    db::Connection Service;
    db::Connection Gateway;
    db::Query SequenceQuery;
    db::Query HoldQuery;
    TGatewaySubmission Submission;
    db::StoredProc ResendCall;
    db::StoredProc ArchiveCall;
    db::StoredProc FetchCall;
    db::Batch ServiceBatch;  // a message's archive with the next one's send serial
  };
  enum class TReconnectSet { Fetch, Archive };
  // How a wait for the gateway ended.
  enum class TWait { Ready, Stopped, HoldRunningOut };
  // A call the service database is still owed for a message it handed out:
  // its archive (it is in the gateway) or its hand-back (it is not).
  // The send serial of the batch's next row, drawn together with the
  // archive of the row before it: its value or the error of its draw.
  struct TDrawnSerial {
    std::int64_t Value = 0;
    std::exception_ptr Error;
  };
  // The batch's next row, read while the archive of the row before it ran.
  struct TReadAhead {
    bool Taken = false;  // the cursor is on that row already
    std::optional<TFetchedMessage> Message;
    std::exception_ptr Error;  // what reading it met
  };
  struct TOwedCall {
    bool IsArchive = false;
    std::int64_t Serial = 0;
    std::int64_t SendSerial = 0;
    std::int32_t Order = 1;
    bool Submitted = false;
  };

  void Execute() noexcept;
  void Run();
  bool ConnectPhase();
  void MainLoop();
  void Fetch(const config::TMMSZOLTSetItem& settings);
  // False when the rest of the batch, this row included, is left (see
  // LeaveBatch).
  bool ProcessRow();
  bool SubmitAgain(const TFetchedMessage& message, std::int64_t& sendSerial, TSubmitResult& result);
  TWait AwaitGateway(bool holdingRows);
  bool ReopenGateway();
  std::chrono::seconds HoldTime();
  void LeaveBatch();
  TFetchedMessage ReadMessage();
  TFetchedMessage TakeMessage();
  void ReadAhead();
  bool DrawSendSerial(std::int64_t& sendSerial);
  void Archive(const TFetchedMessage& message, std::int64_t sendSerial, const TSubmitResult& result);
  // drawNext: the next row's send serial is drawn in the same batch (see
  // TDrawnSerial).
  void CallArchive(const TOwedCall& call, bool drawNext = false);
  void CallResend(std::int64_t serial);
  void Resend(const TFetchedMessage& message, const TSubmitResult& result);
  bool SettleOwed();
  void HandBackRestOfBatch();
  bool ReconnectService(TReconnectSet set);
  void OpenJournal();
  void Reconcile();
  bool StillQueued(std::int64_t serial);  // throws what the query meets
  // Records the message under its send serial before its send row (while
  // its list row runs).
  TGatewaySubmission::TBeforeSendRow JournalHook(const TFetchedMessage& message, std::int64_t sendSerial);
  void JournalRecord(const TFetchedMessage& message, std::int64_t sendSerial, int order);
  void JournalDone(std::int64_t serial);
  void JournalDoneLater(std::int64_t serial);
  void JournalDoneWaiting();  // closes the record JournalDoneLater left, if any
  // Writes the journal's closes that wait for its next record.
  void JournalFlush();
  config::TChannelSnapshot Settings() const;
  std::string UserName() const;

  // Every message begins "ZOLT彩信通道<Pipe>发送线程<ThreadNumber>"; the
  // formats stand whole at the call sites, where the compiler checks them.
  void LogInfo(const std::string& message) const { Host.LogSink->LogInfo(message); }
  void LogError(const std::string& message) const {
    Stats->Channel->NoteError(message);
    Host.LogSink->LogError(message);
  }
  void SetState(TWorkerState state) const { Stats->State = state; }

  std::int32_t Pipe;
  std::int32_t ThreadNumber;
  std::atomic<bool> IsRunning{true};
  std::atomic<std::int32_t> Processed{0};
  std::atomic<bool> Terminated{false};
  std::string LocalIP;
  std::string Carriers;
  bool Connected = false;
  THostContext& Host;
  config::TMMSZOLTConfig& Config;
  TClock& Clock;
  std::shared_ptr<TWorkerStats> Stats;           // what this worker publishes on the status board
  config::TChannelSnapshot FoundSettings;        // the record as found at construction; null when absent
  mutable config::TChannelSnapshot OwnSettings;  // Settings(): the worker's copy, of that generation
  mutable std::uint64_t SettingsGeneration = 0;
  bool LastFetchEmpty = false;
  TTimePoint LastFetchTime{};
  // When the current batch was asked for: its rows are held from then on.
  TTimePoint BatchTakenAt{};
  // The gateway connection was found lost and is not open again yet.
  bool GatewayLost = false;
  // Failed reopens of the gateway since it was lost, and when the last line
  // about them was logged: one a minute while it stays away.
  int ReopenFailures = 0;
  TTimePoint ReopenLoggedAt{};
  // The hold time the service database said last; its default until then.
  std::chrono::seconds KnownHoldTime{600};
  std::deque<TOwedCall> Owed;  // settled before the next fetch
  // Drawn with the last archive, for the next row of the batch; dropped at
  // the next fetch.
  std::optional<TDrawnSerial> NextSerial;
  TReadAhead Ahead;  // dropped at the next fetch
  // The channel's submission journal; null when it could not be opened.
  std::shared_ptr<TSubmissionJournal> Journal;
  // A message told to the service database whose record is not closed yet.
  std::optional<std::int64_t> DoneLater;
  std::unique_ptr<TChannelDb> Db;
  std::thread Thread;  // last: started when everything else exists
};

}  // namespace mmszolt::send

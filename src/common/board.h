// The status board: what the workers publish of themselves for the status
// page, the metrics and the host's status line. A worker writes only atomics
// (and, on an error, one short-locked text), never waits on a reader; a
// reader copies what it needs. Entries outlive the workers: an ended worker's
// counts stay in its channel's totals.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mmszolt {

enum class TWorkerKind { Send, Report };

// What a worker is doing now; Ended once its thread has left.
enum class TWorkerState : int { Starting, Connecting, Fetching, Submitting, Idle, Reconnecting, Ended };
const char* WorkerStateName(TWorkerState state);

// The counts of one channel, summed over its workers.
struct TChannelStats {
  std::atomic<std::int64_t> Submitted{0};              // handed to the gateway
  std::atomic<std::int64_t> HandedBack{0};             // handed back to the service database after a failure
  std::atomic<std::int64_t> ArchivedWithoutFrames{0};  // archived without a gateway row
  std::atomic<std::int64_t> FailureReports{0};         // failure reports passed to the service database
  std::atomic<std::int64_t> ServiceLost{0};
  std::atomic<std::int64_t> ServiceReconnects{0};
  std::atomic<std::int64_t> GatewayLost{0};
  std::atomic<std::int64_t> GatewayReconnects{0};
  std::atomic<std::int64_t> LastSuccess{0};  // seconds since the epoch of the last submission or report; 0 none
  std::atomic<int> SendConfigured{0};
  std::atomic<int> ReportConfigured{0};

  // The channel's last red line (GBK) and when (seconds since the epoch).
  void NoteError(const std::string& text);
  std::string LastError(std::int64_t& when) const;
  void NoteSuccess();

 private:
  mutable std::mutex ErrorLock;
  std::string ErrorText;
  std::int64_t ErrorTime = 0;
};

// One worker as it publishes itself.
struct TWorkerStats {
  TWorkerKind Kind = TWorkerKind::Send;
  std::int32_t PipeNO = 0;
  std::int32_t ThreadNO = 0;
  std::atomic<TWorkerState> State{TWorkerState::Starting};
  std::shared_ptr<TChannelStats> Channel;
};

class TStatusBoard {
 public:
  struct TChannelView {
    std::int32_t PipeNO = 0;
    std::string Name;  // GBK
    std::shared_ptr<TChannelStats> Stats;
    std::vector<std::shared_ptr<TWorkerStats>> Workers;  // the latest worker of each kind and number
  };

  // The channel's counts, made on first use; a name given is kept.
  std::shared_ptr<TChannelStats> Channel(std::int32_t pipeNO, const std::string& name = {});
  // A new entry for a worker being made; it replaces an earlier worker of the
  // same channel, kind and number, whose counts stay in the channel's.
  std::shared_ptr<TWorkerStats> Worker(std::int32_t pipeNO, TWorkerKind kind, std::int32_t threadNO,
                                       const std::string& channelName = {});
  std::vector<TChannelView> Channels() const;
  // Forgets every channel (tests; a module that starts afresh).
  void Clear();

 private:
  struct TEntry {
    std::string Name;
    std::shared_ptr<TChannelStats> Stats = std::make_shared<TChannelStats>();
    std::map<std::pair<int, std::int32_t>, std::shared_ptr<TWorkerStats>> Workers;
  };
  mutable std::mutex Lock;
  std::map<std::int32_t, TEntry> Entries;
};

// The board of this module (the plug-in's, or a test program's).
TStatusBoard& Board();

}  // namespace mmszolt

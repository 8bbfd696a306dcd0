// The status module: a small HTTP server inside the plug-in, off unless
// configured, that answers /metrics (Prometheus text format), /status (JSON)
// and / (an HTML page that refreshes itself) from what the workers publish on
// the status board, and the queue depth that its own service connection reads
// at most every few seconds. Its threads are its own: an answer reads only
// published atomics and a cached query result, so no worker ever waits on a
// reader, and a reader never waits on a blocked worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/board.h"
#include "mmszolt/logsink.h"

namespace mmszolt::status {

// [Status] Listen of MMSZOLT.ini, or the host's --status: "PORT", "ADDR:PORT"
// or "[IPv6]:PORT"; loopback unless an address is given. Port 0 takes a free one.
struct TListenAddress {
  std::string Host = "127.0.0.1";
  int Port = 0;
};
// Throws std::invalid_argument naming what is wrong.
TListenAddress ParseListen(const std::string& text);

// One channel's rows of the service database's queue.
struct TQueueDepth {
  std::int64_t Pending = 0;  // waiting to be handed out, never handed back
  std::int64_t Held = 0;     // handed out to a send worker
  std::int64_t Resend = 0;   // handed back at least once, waiting to go again
  std::int64_t GivenUp = 0;  // archived as given up after the last hand-back
};

struct TWorkerFacts {
  std::string Kind;  // "send" or "report"
  std::int32_t ThreadNO = 0;
  std::string State;
};

struct TChannelFacts {
  std::int32_t PipeNO = 0;
  std::string Name;  // UTF-8
  std::int64_t Submitted = 0, HandedBack = 0, ArchivedWithoutFrames = 0, FailureReports = 0;
  std::int64_t ServiceLost = 0, ServiceReconnects = 0, GatewayLost = 0, GatewayReconnects = 0;
  std::int64_t LastSuccess = 0;  // seconds since the epoch; 0 none
  int SendRunning = 0, SendConfigured = 0, ReportRunning = 0, ReportConfigured = 0;
  std::string LastError;  // UTF-8; empty none
  std::int64_t LastErrorTime = 0;
  std::optional<TQueueDepth> Queue;
  std::vector<TWorkerFacts> Workers;
  // Messages processed per minute over the last minutes, oldest first.
  std::vector<double> Throughput;
};

struct TFacts {
  std::string Version;
  std::int64_t Now = 0;
  std::string Service;         // the service connection string without its password
  std::int64_t QueueTime = 0;  // when the queue was last read; 0 never
  std::string QueueError;      // why the last read failed; empty when it did not
  std::vector<TChannelFacts> Channels;
};

// The processed totals of every channel at one time, for the throughput.
struct TSample {
  std::int64_t Time = 0;
  std::map<std::int32_t, std::int64_t> Totals;
};

// The facts of the board now, with the queue as last read and the samples
// of the last minutes.
TFacts CollectFacts(const TStatusBoard& board, const std::map<std::int32_t, TQueueDepth>& queue,
                    const std::vector<TSample>& history);
TSample TakeSample(const TStatusBoard& board);

std::string MetricsText(const TFacts& facts);
std::string StatusJson(const TFacts& facts);
std::string StatusPage(const TFacts& facts);

// The running server: listening once made, stopped and joined when it goes.
class TStatusServer {
 public:
  // Throws std::runtime_error when the address cannot be bound.
  TStatusServer(const TListenAddress& address, std::string serviceConnStr, std::string version);
  ~TStatusServer();
  TStatusServer(const TStatusServer&) = delete;
  TStatusServer& operator=(const TStatusServer&) = delete;

  // The port bound (the one taken when 0 was asked).
  int Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

}  // namespace mmszolt::status

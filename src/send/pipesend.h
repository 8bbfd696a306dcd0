// The send-thread group: for every channel with sending on, its send workers.
// Every operation runs on the host's calling thread; the workers' running
// flags and counts are atomics read here without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "send/sendthread.h"

namespace mmszolt::send {

// One channel's workers.
class TPipeSendItem {
 public:
  std::int32_t PipeNO = 0;
  std::int32_t LastSum = 0;  // the item's last summed count
  // A slot is empty once its worker has been released.
  std::vector<std::unique_ptr<TMMSZOLTSendThread>> Threads;
  // The last count read from each worker; kept when the worker is released.
  std::vector<std::int32_t> ThreadCounts;

  // Creates SendThreadCnt workers, pausing 1000 ms after each. Throws when
  // the channel's SendThreadCnt is negative (the item keeps no workers).
  // Once stop is set no more are made; each worker is added under lock, the
  // group's, which a stop from another thread takes to visit them.
  void StartThreads(THostContext& host, config::TMMSZOLTConfig& config, TClock& clock, std::int32_t pipeNO,
                    const std::atomic<bool>& stop, std::mutex& lock);
  std::int32_t GetSendCount();
  bool IsRunning() const;
  void TerminateThreads();
  // Frees the workers in list order, each after its thread has ended.
  void FreeThreads();
};

class TPipeSend {
 public:
  TPipeSend(THostContext& host, config::TMMSZOLTConfig& config, TClock& clock = RealClock());
  // Stops every worker still there and waits for all of them.
  ~TPipeSend();
  TPipeSend(const TPipeSend&) = delete;
  TPipeSend& operator=(const TPipeSend&) = delete;

  // One item per channel with UseSend on, in the store's order. An error
  // ends the start; the workers already created keep running. A
  // TerminateThreads from another thread while it runs ends it within the
  // pause after the worker being made: that one and those before are asked
  // to stop, none more is made.
  void StartThreads();
  // The total over every worker that ever ran in the group; it never drops
  // when workers are released.
  std::int32_t GetSendCount();
  bool IsRunning() const;
  // Safe beside a running StartThreads (see there), as is GetSendCount.
  void TerminateThreads();
  // Does nothing while any worker runs.
  void FreeThreads();

  std::vector<std::unique_ptr<TPipeSendItem>> Items;
  std::vector<std::int32_t> ItemCounts;  // one entry per configured channel, by item position

 private:
  THostContext& Host;
  config::TMMSZOLTConfig& Config;
  TClock& Clock;
  std::atomic<bool> StopAsked{false};
  std::mutex StartLock;  // Items, their workers and the counts while a start runs beside a stop or a count
};

}  // namespace mmszolt::send

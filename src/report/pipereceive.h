// The receive-thread group: one failure-report worker for every channel whose
// ProcessFail is on at start. Every operation runs on the host's calling
// thread; the workers' run states and counters are atomics read here without
// a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "report/receivethread.h"

namespace mmszolt::report {

// One channel's worker and the last counts read from it.
class TPipeReceiveItem {
 public:
  std::int32_t UpCache = 0;
  std::int32_t FailCache = 0;
  // Absent when construction failed or after the worker was released.
  std::unique_ptr<TMMSZOLTReceiveThread> Worker;

  // Constructs the worker, which starts at once. A failure is logged on the
  // host's log sink and leaves the item without a worker.
  void StartThread(const config::TMMSZOLTSetItem& settings, THostContext& host, config::TMMSZOLTConfig& config,
                   TClock& clock);
  // A constructed worker that has not begun its run counts as running.
  bool IsRunning() const;
  // The worker's counter, kept in the cache so that it survives the worker.
  std::int32_t GetUpCount();
  std::int32_t GetFailCount();
};

class TPipeReceive {
 public:
  TPipeReceive(THostContext& host, config::TMMSZOLTConfig& config, TClock& clock = RealClock());
  // Workers still held are asked to stop and waited for.
  ~TPipeReceive();
  TPipeReceive(const TPipeReceive&) = delete;
  TPipeReceive& operator=(const TPipeReceive&) = delete;

  // One item per channel with ProcessFail on, in the store's order, with a
  // pause of 1000 ms after every configured channel. An error ends the start
  // silently; the workers created so far keep running.
  void StartThreads();
  bool IsRunning() const;
  std::int32_t GetUpCount();
  std::int32_t GetFailCount();
  // Sets every worker's stop request; does not wait. Safe beside a running
  // StartThreads on another thread, which then makes no more workers and
  // ends within its pause. GetUpCount and GetFailCount are safe beside it too.
  void TerminateThreads();
  // Releases every worker, in item order; does nothing while any runs.
  void FreeThreads();
  // Takes the workers that are still held out of their items, for an owner
  // that keeps them after the group is discarded.
  std::vector<std::unique_ptr<TMMSZOLTReceiveThread>> TakeWorkers();

  std::vector<std::unique_ptr<TPipeReceiveItem>> Items;
  // One entry per configured channel; entry j is the last count of item j.
  std::vector<std::int32_t> UpCounts;
  std::vector<std::int32_t> FailCounts;

 private:
  THostContext& Host;
  config::TMMSZOLTConfig& Config;
  TClock& Clock;
  std::atomic<bool> StopAsked{false};
  std::mutex StartLock;  // Items and the counts while a start runs beside a stop or a count
};

}  // namespace mmszolt::report

#include "report/pipereceive.h"

#include "common/board.h"
#include "mmszolt/format.h"

namespace mmszolt::report {

using namespace std::chrono_literals;

namespace {

constexpr auto ChannelPause = 1000ms;

}  // namespace

void TPipeReceiveItem::StartThread(const config::TMMSZOLTSetItem& settings, THostContext& host,
                                   config::TMMSZOLTConfig& config, TClock& clock) {
  UpCache = 0;
  FailCache = 0;
  // Releasing a previous worker requests its stop and joins its thread, so this can block; it also
  // ensures a failed construction leaves no old worker behind.
  Worker.reset();
  try {
    Worker = std::make_unique<TMMSZOLTReceiveThread>(host, config, settings, clock);
  } catch (const std::exception& e) {
    host.LogSink->LogError(Format("创建ZOLT彩信通道%d短信接收线程出错: %s", settings.PipeNO, e.what()));
  }
}

bool TPipeReceiveItem::IsRunning() const { return Worker && Worker->RunState() != RunStateEnded; }

// The cache holds what the last call read. For the final count to survive, read it after the
// worker ends and before it is released.
std::int32_t TPipeReceiveItem::GetUpCount() {
  if (Worker) UpCache = Worker->UpCount();
  return UpCache;
}

std::int32_t TPipeReceiveItem::GetFailCount() {
  if (Worker) FailCache = Worker->FailCount();
  return FailCache;
}

TPipeReceive::TPipeReceive(THostContext& host, config::TMMSZOLTConfig& config, TClock& clock)
    : Host(host), Config(config), Clock(clock) {}

TPipeReceive::~TPipeReceive() {
  // Ask all first, so that they end in parallel; the items then join them.
  TerminateThreads();
}

void TPipeReceive::StartThreads() {
  try {
    const std::size_t count = Config.Pipes.Count();
    {
      std::lock_guard<std::mutex> guard(StartLock);
      UpCounts.assign(count, 0);
      FailCounts.assign(count, 0);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const config::TMMSZOLTSetItem& settings = *Config.Pipes.GetItem(i);
      Board().Channel(settings.PipeNO, settings.PipeName)->ReportConfigured = settings.ProcessFail ? 1 : 0;
      if (StopAsked) break;
      if (settings.ProcessFail) {
        auto item = std::make_unique<TPipeReceiveItem>();
        item->StartThread(settings, Host, Config, Clock);
        TMMSZOLTReceiveThread* made = item->Worker.get();
        {
          std::lock_guard<std::mutex> guard(StartLock);
          Items.push_back(std::move(item));
        }
        // A stop that came while it was made has not seen it.
        if (StopAsked && made != nullptr) made->Terminate();
      }
      {
        std::lock_guard<std::mutex> guard(StartLock);
        UpCounts[i] = 0;
        FailCounts[i] = 0;
      }
      if (!StopAsked) Clock.Sleep(ChannelPause);
    }
  } catch (...) {
    // Ends the start; the workers already created keep running.
  }
}

bool TPipeReceive::IsRunning() const {
  for (const auto& item : Items) {
    if (item->IsRunning()) return true;
  }
  return false;
}

// Entries past the last item stay 0, so both totals cover exactly the items.
std::int32_t TPipeReceive::GetUpCount() {
  std::lock_guard<std::mutex> guard(StartLock);  // a start may be adding items
  std::int32_t total = 0;
  for (std::size_t j = 0; j < Items.size() && j < UpCounts.size(); ++j) {
    UpCounts[j] = Items[j]->GetUpCount();
    total += UpCounts[j];
  }
  return total;
}

std::int32_t TPipeReceive::GetFailCount() {
  std::lock_guard<std::mutex> guard(StartLock);
  for (std::size_t j = 0; j < Items.size() && j < FailCounts.size(); ++j) FailCounts[j] = Items[j]->GetFailCount();
  std::int32_t total = 0;
  for (const std::int32_t count : FailCounts) total += count;
  return total;
}

void TPipeReceive::TerminateThreads() {
  StopAsked = true;
  std::lock_guard<std::mutex> guard(StartLock);
  for (const auto& item : Items) {
    if (item->Worker) item->Worker->Terminate();
  }
}

void TPipeReceive::FreeThreads() {
  if (IsRunning()) return;
  for (const auto& item : Items) {
    // Every worker has ended: the release only joins a finished thread.
    item->Worker.reset();
  }
}

// Moving leaves the items in place with null workers, so the group's destructor neither stops nor
// waits for them. The workers still refer to the host, configuration and clock, which must outlive
// them.
std::vector<std::unique_ptr<TMMSZOLTReceiveThread>> TPipeReceive::TakeWorkers() {
  std::vector<std::unique_ptr<TMMSZOLTReceiveThread>> workers;
  for (const auto& item : Items) {
    if (item->Worker) workers.push_back(std::move(item->Worker));
  }
  return workers;
}

}  // namespace mmszolt::report

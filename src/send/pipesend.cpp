/*
 * Starts, counts, stops and frees the send workers of the channels that have sending on. The group
 * makes an item per such channel, and the item makes its workers one at a time with a pause
 * between them. StartLock and the StopAsked flag let a stop or a count from another thread run
 * beside a start. Freeing comes after stopping: workers are asked to end, and their slots are
 * emptied once none runs.
 */
#include "send/pipesend.h"

#include <numeric>
#include <stdexcept>

#include "common/board.h"
#include "mmszolt/format.h"

namespace mmszolt::send {

using namespace std::chrono_literals;

void TPipeSendItem::StartThreads(THostContext& host, config::TMMSZOLTConfig& config, TClock& clock, std::int32_t pipeNO,
                                 const std::atomic<bool>& stop, std::mutex& lock) {
  {
    std::lock_guard<std::mutex> guard(lock);
    PipeNO = pipeNO;
    LastSum = 0;
    Threads.clear();
  }
  const config::TMMSZOLTSetItem* settings = config.Pipes.FindByPipeNO(pipeNO);
  if (settings == nullptr || !settings->UseSend) return;
  const std::int32_t count = settings->SendThreadCnt;
  Board().Channel(pipeNO, settings->PipeName)->SendConfigured = count < 0 ? 0 : count;
  // A channel that cannot send is named, not left out in silence.
  if (count == 0)
    host.LogSink->LogError(Format("ZOLT彩信通道%d发送线程: SendThreadCnt is 0, the channel sends nothing", pipeNO));
  if (settings->ConnStr.empty())
    host.LogSink->LogError(
        Format("ZOLT彩信通道%d发送线程: the gateway connection string is empty, the channel cannot send", pipeNO));
  // Thrown before the cast below, which would turn -1 into a huge size. It also leaves the group's
  // start loop, so later channels get no workers.
  if (count < 0) throw std::length_error(Format("Channel %d has a negative SendThreadCnt %d", pipeNO, count));
  {
    std::lock_guard<std::mutex> guard(lock);
    // Sized before any worker exists, so that worker k, counted from 1, has slot k - 1 in both
    // vectors.
    ThreadCounts.assign(static_cast<std::size_t>(count), 0);
  }
  for (std::int32_t k = 1; k <= count && !stop; ++k) {
    auto worker = std::make_unique<TMMSZOLTSendThread>(host, config, pipeNO, k, clock);
    // The pointer is moved into Threads below; this reference still reaches the worker.
    TMMSZOLTSendThread& made = *worker;
    {
      std::lock_guard<std::mutex> guard(lock);
      ThreadCounts[static_cast<std::size_t>(k - 1)] = 0;
      Threads.push_back(std::move(worker));
    }
    // A stop that came while it was made has not seen it.
    if (stop) made.Terminate();
    if (!stop) clock.Sleep(1000ms);
  }
}

std::int32_t TPipeSendItem::GetSendCount() {
  try {
    for (std::size_t k = 0; k < Threads.size() && k < ThreadCounts.size(); ++k) {
      try {
        if (Threads[k]) ThreadCounts[k] = Threads[k]->ProcessedCount();
      } catch (...) {
        // the slot keeps its last value
      }
    }
    // Released workers still count: with slots 5 and 7, freeing the first leaves its 5, and the
    // sum stays 12.
    LastSum = std::accumulate(ThreadCounts.begin(), ThreadCounts.end(), std::int32_t{0});
  } catch (...) {
  }
  return LastSum;
}

bool TPipeSendItem::IsRunning() const {
  for (const auto& worker : Threads) {
    if (worker && worker->Running()) return true;
  }
  return false;
}

void TPipeSendItem::TerminateThreads() {
  for (const auto& worker : Threads) {
    if (worker) worker->Terminate();
  }
}

void TPipeSendItem::FreeThreads() {
  // Slots are emptied, not erased, so that positions keep matching ThreadCounts.
  for (auto& worker : Threads) worker.reset();
}

TPipeSend::TPipeSend(THostContext& host, config::TMMSZOLTConfig& config, TClock& clock)
    : Host(host), Config(config), Clock(clock) {}

TPipeSend::~TPipeSend() {
  // Ask everyone first, so that the joins overlap.
  for (const auto& item : Items) item->TerminateThreads();
  Items.clear();
}

void TPipeSend::StartThreads() {
  const std::size_t channels = Config.Pipes.Count();
  {
    std::lock_guard<std::mutex> guard(StartLock);
    // One entry per channel is enough, as channels with sending off get no item. With the first of
    // two off, the second's item uses entry 0 and entry 1 stays 0.
    ItemCounts.assign(channels, 0);
  }
  for (std::size_t i = 0; i < channels; ++i) {
    const config::TMMSZOLTSetItem* channel = Config.Pipes.GetItem(i);
    if (!channel->UseSend) continue;
    if (StopAsked) break;
    TPipeSendItem* item = nullptr;
    {
      std::lock_guard<std::mutex> guard(StartLock);
      Items.push_back(std::make_unique<TPipeSendItem>());
      item = Items.back().get();
    }
    // Called without StartLock held: the item locks it itself, and the mutex is not recursive.
    item->StartThreads(Host, Config, Clock, channel->PipeNO, StopAsked, StartLock);
  }
}

std::int32_t TPipeSend::GetSendCount() {
  try {
    std::lock_guard<std::mutex> guard(StartLock);  // a start may be adding items and workers
    for (std::size_t j = 0; j < Items.size() && j < ItemCounts.size(); ++j) {
      try {
        ItemCounts[j] = Items[j]->GetSendCount();
      } catch (...) {
        // the item keeps its old entry
      }
    }
    return std::accumulate(ItemCounts.begin(), ItemCounts.end(), std::int32_t{0});
  } catch (...) {
    return 0;
  }
}

bool TPipeSend::IsRunning() const {
  try {
    for (const auto& item : Items) {
      if (item->IsRunning()) return true;
    }
    return false;
  } catch (...) {
    // An unknown state counts as running, so that FreeThreads releases nothing.
    return true;
  }
}

void TPipeSend::TerminateThreads() {
  // Set before the lock is taken: a worker added before the visit below is reached by it, and one
  // added after sees the flag.
  StopAsked = true;
  std::lock_guard<std::mutex> guard(StartLock);
  for (const auto& item : Items) {
    try {
      item->TerminateThreads();
    } catch (...) {
      // the next item is still visited
    }
  }
}

void TPipeSend::FreeThreads() {
  try {
    if (IsRunning()) return;
    for (const auto& item : Items) {
      if (!item->IsRunning()) item->FreeThreads();
    }
  } catch (...) {
  }
}

}  // namespace mmszolt::send

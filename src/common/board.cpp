#include "common/board.h"

#include <chrono>

namespace mmszolt {

namespace {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

const char* WorkerStateName(TWorkerState state) {
  switch (state) {
    case TWorkerState::Starting:
      return "starting";
    case TWorkerState::Connecting:
      return "connecting";
    case TWorkerState::Fetching:
      return "fetching";
    case TWorkerState::Submitting:
      return "working";
    case TWorkerState::Idle:
      return "idle";
    case TWorkerState::Reconnecting:
      return "reconnecting";
    case TWorkerState::Ended:
      return "ended";
  }
  return "unknown";
}

void TChannelStats::NoteError(const std::string& text) {
  const std::int64_t now = NowSeconds();
  std::lock_guard<std::mutex> guard(ErrorLock);
  ErrorText = text.substr(0, 1000);
  ErrorTime = now;
}

std::string TChannelStats::LastError(std::int64_t& when) const {
  std::lock_guard<std::mutex> guard(ErrorLock);
  when = ErrorTime;
  return ErrorText;
}

void TChannelStats::NoteSuccess() { LastSuccess = NowSeconds(); }

std::shared_ptr<TChannelStats> TStatusBoard::Channel(std::int32_t pipeNO, const std::string& name) {
  std::lock_guard<std::mutex> guard(Lock);
  TEntry& entry = Entries[pipeNO];
  if (!name.empty()) entry.Name = name;
  return entry.Stats;
}

std::shared_ptr<TWorkerStats> TStatusBoard::Worker(std::int32_t pipeNO, TWorkerKind kind, std::int32_t threadNO,
                                                   const std::string& channelName) {
  auto worker = std::make_shared<TWorkerStats>();
  worker->Kind = kind;
  worker->PipeNO = pipeNO;
  worker->ThreadNO = threadNO;
  std::lock_guard<std::mutex> guard(Lock);
  TEntry& entry = Entries[pipeNO];
  if (!channelName.empty()) entry.Name = channelName;
  worker->Channel = entry.Stats;
  entry.Workers[{static_cast<int>(kind), threadNO}] = worker;
  return worker;
}

std::vector<TStatusBoard::TChannelView> TStatusBoard::Channels() const {
  std::vector<TChannelView> views;
  std::lock_guard<std::mutex> guard(Lock);
  for (const auto& [pipe, entry] : Entries) {
    TChannelView view{pipe, entry.Name, entry.Stats, {}};
    for (const auto& [key, worker] : entry.Workers) view.Workers.push_back(worker);
    views.push_back(std::move(view));
  }
  return views;
}

void TStatusBoard::Clear() {
  std::lock_guard<std::mutex> guard(Lock);
  Entries.clear();
}

TStatusBoard& Board() {
  static TStatusBoard board;
  return board;
}

}  // namespace mmszolt

// The failure-report family of the exports. Each runs on the host's calling
// thread, one call at a time; none lets an error escape.
#include <memory>
#include <stdexcept>
#include <vector>

#include "mmszolt/exports.h"
#include "mmszolt/format.h"
#include "plugin/module.h"
#include "report/pipereceive.h"

namespace mmszolt::plugin {

namespace {

// The receive-thread group, the cached counts, and the workers of discarded
// groups that were still running when their group was freed. Created after
// the configuration object and the clock, so freed before them: at unload
// every worker is asked to stop and joined while the settings and the clock
// it uses still exist.
class TReceiveState {
 public:
  TReceiveState() {
    Config();
    RealClock();
  }
  ~TReceiveState() {
    if (Group) Group->TerminateThreads();
    for (const auto& worker : Kept) worker->Terminate();
    Group.reset();
    Kept.clear();
  }
  TReceiveState(const TReceiveState&) = delete;
  TReceiveState& operator=(const TReceiveState&) = delete;

  // Keeps the workers of a group about to be discarded, asked to stop.
  void Keep(std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> workers) {
    for (auto& worker : workers) {
      worker->Terminate();
      Kept.push_back(std::move(worker));
    }
    ReleaseEnded();
  }

  // Workers that have ended are joined at once and released.
  void ReleaseEnded() {
    std::erase_if(Kept, [](const auto& worker) { return worker->RunState() == report::RunStateEnded; });
  }

  std::unique_ptr<report::TPipeReceive> Group;
  std::int32_t UpCount = 0;
  std::int32_t FailCount = 0;

 private:
  std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> Kept;
};

TReceiveState& State() {
  static TReceiveState state;
  return state;
}

}  // namespace

}  // namespace mmszolt::plugin

using mmszolt::plugin::State;

extern "C" {

void StartSPMMSZOLTReceiveThread(mmszolt::THostContext* host) {
  try {
    auto& state = State();
    mmszolt::plugin::LogConfigProblem(*host);
    state.ReleaseEnded();
    // A second group would put the first one's workers out of reach.
    if (state.Group) throw std::logic_error("the receive threads are already started");
    state.Group =
        std::make_unique<mmszolt::report::TPipeReceive>(*host, mmszolt::plugin::Config(), mmszolt::RealClock());
    state.Group->StartThreads();
  } catch (const std::exception& e) {
    try {
      host->LogSink->LogError(mmszolt::Format("启动ZOLT彩信短信接收出错: %s", e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
}

bool SPMMSZOLTReceiveThreadIsRun() {
  try {
    const auto& state = State();
    return state.Group && state.Group->IsRunning();
  } catch (...) {
    return true;  // a failure while asking counts as running
  }
}

std::int32_t GetSPMMSZOLTUpCount() {
  try {
    auto& state = State();
    if (state.Group) state.UpCount = state.Group->GetUpCount();
    return state.UpCount;
  } catch (...) {
    return State().UpCount;
  }
}

std::int32_t GetSPMMSZOLTFailCount() {
  try {
    auto& state = State();
    if (state.Group) state.FailCount = state.Group->GetFailCount();
    return state.FailCount;
  } catch (...) {
    return State().FailCount;
  }
}

void EndSPMMSZOLTReceiveThread() {
  try {
    auto& state = State();
    if (state.Group) state.Group->TerminateThreads();
  } catch (...) {
  }
}

// The group is discarded even while workers run; those are asked to stop and
// kept until they end or the module unloads.
void FreeSPMMSZOLTReceiveThread() {
  try {
    auto& state = State();
    if (!state.Group) return;
    try {
      state.Group->FreeThreads();
    } catch (...) {
    }
    try {
      state.Keep(state.Group->TakeWorkers());
    } catch (...) {
    }
    state.Group.reset();
  } catch (...) {
  }
}

}  // extern "C"

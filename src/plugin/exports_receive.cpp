// The failure-report family of the exports. Each runs on the host's calling
// thread, one call at a time; none lets an error escape.
#include <memory>
#include <stdexcept>
#include <vector>

#include "mmszolt/exports.h"
#include "mmszolt/format.h"
#include "plugin/module.h"
#include "report/pipereceive.h"

namespace {

mmszolt::plugin::TReceiveState& State() { return mmszolt::plugin::Module().Receive; }

}  // namespace

extern "C" {

void MMSZOLT_CALL StartSPMMSZOLTReceiveThread(mmszolt::THostContext* host) {
  try {
    auto& state = State();
    mmszolt::plugin::LogConfigProblem(*host);
    mmszolt::plugin::Module().StartStatus(*host);
    state.ReleaseEnded();
    // A second group would put the first one's workers out of reach.
    if (state.Group) throw std::logic_error("the receive threads are already started");
    mmszolt::plugin::Module().KeepLoaded();
    auto group = std::make_unique<mmszolt::report::TPipeReceive>(*host, mmszolt::plugin::Config(),
                                                                 mmszolt::plugin::Module().Clock());
    mmszolt::report::TPipeReceive& starting = *group;
    {
      std::lock_guard<std::mutex> guard(state.GroupLock);
      state.Group = std::move(group);
    }
    starting.StartThreads();
  } catch (const std::exception& e) {
    try {
      host->LogSink->LogError(mmszolt::Format("启动ZOLT彩信短信接收出错: %s", e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
}

bool MMSZOLT_CALL SPMMSZOLTReceiveThreadIsRun() {
  try {
    const auto& state = State();
    return state.Group && state.Group->IsRunning();
  } catch (...) {
    return true;  // a failure while asking counts as running
  }
}

std::int32_t MMSZOLT_CALL GetSPMMSZOLTUpCount() {
  try {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.GroupLock);
    if (state.Group) state.UpCount = state.Group->GetUpCount();
    return state.UpCount;
  } catch (...) {
    try {
      return State().UpCount;
    } catch (...) {
      return 0;  // only when the module itself cannot be made
    }
  }
}

std::int32_t MMSZOLT_CALL GetSPMMSZOLTFailCount() {
  try {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.GroupLock);
    if (state.Group) state.FailCount = state.Group->GetFailCount();
    return state.FailCount;
  } catch (...) {
    try {
      return State().FailCount;
    } catch (...) {
      return 0;  // only when the module itself cannot be made
    }
  }
}

void MMSZOLT_CALL EndSPMMSZOLTReceiveThread() {
  try {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.GroupLock);
    if (state.Group) state.Group->TerminateThreads();
  } catch (...) {
  }
}

// The group is discarded even while workers run; those are asked to stop and
// kept until they end or the module unloads.
void MMSZOLT_CALL FreeSPMMSZOLTReceiveThread() {
  try {
    auto& state = State();
    if (!state.Group) {
      mmszolt::plugin::Module().LetGoWhenIdle();  // kept workers may have ended since
      return;
    }
    try {
      state.Group->FreeThreads();
    } catch (...) {
    }
    try {
      state.Keep(state.Group->TakeWorkers());
    } catch (...) {
    }
    state.Group.reset();
    mmszolt::plugin::Module().LetGoWhenIdle();
  } catch (...) {
  }
}

}  // extern "C"

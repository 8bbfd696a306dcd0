// The five send exports. They run on the host's thread, one call at a time,
// and no error leaves them.
#include <cstdint>
#include <memory>

#include "mmszolt/exports.h"
#include "plugin/module.h"
#include "send/pipesend.h"

namespace {

mmszolt::plugin::TSendState& State() { return mmszolt::plugin::Module().Send; }

}  // namespace

extern "C" {

void MMSZOLT_CALL StartMMSZOLTSendThread(mmszolt::THostContext* host) {
  try {
    auto& state = State();
    mmszolt::plugin::LogConfigProblem(*host);
    mmszolt::plugin::Module().StartStatus(*host);
    // A second start while a group exists is refused: replacing the group
    // would leave its workers running out of reach.
    if (state.Group) {
      host->LogSink->LogError("启动ZOLT彩信短信发送出错: the send threads are already started");
      return;
    }
    mmszolt::plugin::Module().KeepLoaded();
    auto group =
        std::make_unique<mmszolt::send::TPipeSend>(*host, mmszolt::plugin::Config(), mmszolt::plugin::Module().Clock());
    mmszolt::send::TPipeSend& starting = *group;
    {
      std::lock_guard<std::mutex> guard(state.GroupLock);
      state.Group = std::move(group);
    }
    starting.StartThreads();
    state.SendCount = 0;
  } catch (...) {
    // the workers already created keep running
  }
}

bool MMSZOLT_CALL MMSZOLTSendThreadIsRun() {
  try {
    auto& state = State();
    if (!state.Group) return false;
    return state.Group->IsRunning();
  } catch (...) {
    return true;
  }
}

std::int32_t MMSZOLT_CALL GetMMSZOLTSendCount() {
  try {
    auto& state = State();
    try {
      std::lock_guard<std::mutex> guard(state.GroupLock);
      if (state.Group) state.SendCount = state.Group->GetSendCount();
    } catch (...) {
    }
    return state.SendCount;
  } catch (...) {
    return 0;  // only when the module state itself cannot be made
  }
}

void MMSZOLT_CALL StopMMSZOLTSendThread() {
  try {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.GroupLock);
    if (state.Group) state.Group->TerminateThreads();
  } catch (...) {
  }
}

void MMSZOLT_CALL FreeMMSZOLTSendThread() {
  try {
    auto& state = State();
    if (!state.Group || state.Group->IsRunning()) return;
    state.Group->FreeThreads();
    state.Group.reset();
    mmszolt::plugin::Module().LetGoWhenIdle();
  } catch (...) {
  }
}
}

// The five send exports. They run on the host's thread, one call at a time,
// and no error leaves them.
#include <cstdint>
#include <memory>

#include "mmszolt/exports.h"
#include "plugin/module.h"
#include "send/pipesend.h"

namespace mmszolt::plugin {
namespace {

bool StateMade = false;

struct TSendState {
  // Touching the configuration first makes it outlive this object, so that
  // a group still here at process exit stops and joins its workers while the
  // settings they read still exist.
  TSendState() {
    (void)Config();
    StateMade = true;
  }
  ~TSendState() {
    Group.reset();
    StateMade = false;  // at process exit the destructor function below comes later
  }

  std::unique_ptr<send::TPipeSend> Group;
  std::int32_t SendCount = 0;  // the last total reported to the host
};

TSendState& State() {
  static TSendState state;
  return state;
}

// dlclose runs the module's destructor functions before it destroys any of
// its static objects: a group the host did not free is stopped and joined
// here, while everything its workers use still exists.
__attribute__((destructor)) void FreeSendGroupAtUnload() {
  if (StateMade) State().Group.reset();
}

}  // namespace
}  // namespace mmszolt::plugin

using mmszolt::plugin::State;

extern "C" {

void StartMMSZOLTSendThread(mmszolt::THostContext* host) {
  try {
    auto& state = State();
    mmszolt::plugin::LogConfigProblem(*host);
    // A second start while a group exists is refused: replacing the group
    // would leave its workers running out of reach.
    if (state.Group) {
      host->LogSink->LogError("启动ZOLT彩信短信发送出错: the send threads are already started");
      return;
    }
    state.Group = std::make_unique<mmszolt::send::TPipeSend>(*host, mmszolt::plugin::Config());
    state.Group->StartThreads();
    state.SendCount = 0;
  } catch (...) {
    // the workers already created keep running
  }
}

bool MMSZOLTSendThreadIsRun() {
  try {
    auto& state = State();
    if (!state.Group) return false;
    return state.Group->IsRunning();
  } catch (...) {
    return true;
  }
}

std::int32_t GetMMSZOLTSendCount() {
  try {
    auto& state = State();
    try {
      if (state.Group) state.SendCount = state.Group->GetSendCount();
    } catch (...) {
    }
    return state.SendCount;
  } catch (...) {
    return 0;  // only when the module state itself cannot be made
  }
}

void StopMMSZOLTSendThread() {
  try {
    auto& state = State();
    if (state.Group) state.Group->TerminateThreads();
  } catch (...) {
  }
}

void FreeMMSZOLTSendThread() {
  try {
    auto& state = State();
    if (!state.Group || state.Group->IsRunning()) return;
    state.Group->FreeThreads();
    state.Group.reset();
  } catch (...) {
  }
}
}

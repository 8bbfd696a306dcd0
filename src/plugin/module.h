// Module-wide state of the loaded plug-in: one TModule owns everything that
// lives between the first export call and the unload.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "platform/platform.h"
#include "report/pipereceive.h"
#include "send/pipesend.h"

namespace mmszolt::status {
class TStatusServer;
}

namespace mmszolt::plugin {

// The send-thread group and the last total reported to the host.
struct TSendState {
  std::unique_ptr<send::TPipeSend> Group;
  std::int32_t SendCount = 0;
  // Held to set Group and by the stop and count exports, which a host may
  // call while a start runs on another thread (mmszolt/host.h).
  std::mutex GroupLock;

  // Asks every worker to stop; Join then waits for them.
  void Stop();
  void Join();
  // Leaves the group in place, never to be freed (the process's end).
  void Abandon();
};

// The receive-thread group, the cached counts, and the workers of discarded
// groups that were still running when their group was freed.
class TReceiveState {
 public:
  TReceiveState() = default;
  TReceiveState(const TReceiveState&) = delete;
  TReceiveState& operator=(const TReceiveState&) = delete;

  // Keeps the workers of a group about to be discarded, asked to stop.
  void Keep(std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> workers);
  // Workers that have ended are joined at once and released.
  void ReleaseEnded();
  void Stop();
  void Join();
  void Abandon();
  // Whether a group or a kept worker exists.
  bool Busy() const { return Group || !Kept.empty(); }

  std::unique_ptr<report::TPipeReceive> Group;
  std::mutex GroupLock;  // as TSendState's
  std::int32_t UpCount = 0;
  std::int32_t FailCount = 0;

 private:
  std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> Kept;
};

// Owns the configuration store, the clock and the send and receive state.
// Made by the first export that needs it, never while the library loads (that
// would read MMSZOLT.ini inside the loader).
//
// Where an unload may join threads (platform::UnloadJoinsThreads: POSIX), it is
// torn down in this order, at unload or at process exit, whether or not the
// host stopped and freed the groups:
//   1. every worker of both families is asked to stop, then all are joined;
//   2. the send and receive state go (their groups are empty by then);
//   3. the configuration store goes, then the clock.
// The workers use nothing else of the module, so nothing they use is gone
// before they have been joined.
//
// On Windows a group that the host has not freed is left in place and its
// threads are never joined at unload (that would wait under the loader lock
// for threads that need it to end). Instead the module keeps itself loaded
// (KeepLoaded) from a start until the host has freed what it started
// (LetGoWhenIdle): the host's FreeLibrary before that leaves the module mapped
// and its threads running. The teardown then only ever runs with groups in
// place at the process's end, when Windows has already ended the threads; it
// leaves those groups alone and frees the rest.
class TModule {
  // Declared first, so destroyed last: the clock, then the store.
  TSystemClock SystemClock;
  std::unique_ptr<config::TMMSZOLTConfig> OwnStore;
  config::TMMSZOLTConfig* Store;

 public:
  // Reads the configuration from iniPath.
  explicit TModule(const std::string& iniPath);
  // A configuration store that the caller keeps alive longer than the module
  // (for tests that edit it while the exports run).
  explicit TModule(config::TMMSZOLTConfig& store);
  ~TModule();
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;

  config::TMMSZOLTConfig& Config() { return *Store; }
  TClock& Clock() { return SystemClock; }

  // Holds the module loaded; called by a start export before it starts workers.
  void KeepLoaded();
  // Lets go of that hold once neither family has a group or a kept worker;
  // called by the free exports.
  void LetGoWhenIdle();

  // Starts the status page when configured; only the first call does
  // anything (status.cpp). A failure is logged, never thrown.
  void StartStatus(THostContext& host);

  TSendState Send;
  TReceiveState Receive;

 private:
  std::optional<platform::TModuleHold> Hold;
  bool StatusTried = false;
  std::unique_ptr<status::TStatusServer> Status;
};

// The module of this loaded library, made on the first call (instance.cpp).
TModule& Module();

// The configuration store of Module().
inline config::TMMSZOLTConfig& Config() { return Module().Config(); }

// The host's main window (an X11 window id; 0 = none). Set by
// CheckMMSZOLTVersion and MMSZOLTSet from their first argument; never reset.
// Every window and message box of the plug-in is owned by it.
extern std::uint32_t OwnerWindow;

// Logs in red, once per load of MMSZOLT.ini, why the file could not be used:
// the first export that brings a log sink says it.
inline void LogConfigProblem(THostContext& host) {
  const std::string problem = Config().TakeLoadProblem();
  if (!problem.empty()) host.LogSink->LogError(problem);
}

}  // namespace mmszolt::plugin

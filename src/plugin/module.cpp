#include "plugin/module.h"

#include "common/board.h"
#include "common/filepath.h"
#include "status/status.h"

namespace mmszolt::plugin {

std::uint32_t OwnerWindow = 0;

void TSendState::Stop() {
  if (Group) Group->TerminateThreads();
}

void TSendState::Join() { Group.reset(); }

// The group and its workers are let go without being destroyed: ownership
// ends here, on purpose.
void TSendState::Abandon() { static_cast<void>(Group.release()); }

void TReceiveState::Keep(std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> workers) {
  for (auto& worker : workers) {
    worker->Terminate();
    Kept.push_back(std::move(worker));
  }
  ReleaseEnded();
}

void TReceiveState::ReleaseEnded() {
  std::erase_if(Kept, [](const auto& worker) { return worker->RunState() == report::RunStateEnded; });
}

void TReceiveState::Stop() {
  if (Group) Group->TerminateThreads();
  for (const auto& worker : Kept) worker->Terminate();
}

void TReceiveState::Join() {
  Group.reset();
  Kept.clear();
}

// As TSendState::Abandon, for the group and the kept workers.
void TReceiveState::Abandon() {
  static_cast<void>(Group.release());
  for (auto& worker : Kept) static_cast<void>(worker.release());
  Kept.clear();
}

namespace {

// Function-local statics that the workers reach are made before the module
// is complete, so that they are destroyed after it.
void MakeWorkerStatics() {
  (void)FileSystemCodeset();
  (void)Board();  // read by the status page's threads until the module goes
}

}  // namespace

TModule::TModule(const std::string& iniPath)
    : OwnStore((MakeWorkerStatics(), std::make_unique<config::TMMSZOLTConfig>(iniPath))), Store(OwnStore.get()) {}

TModule::TModule(config::TMMSZOLTConfig& store) : Store(&store) { MakeWorkerStatics(); }

void TModule::KeepLoaded() {
  if (!Hold) Hold.emplace();
}

void TModule::LetGoWhenIdle() {
  Receive.ReleaseEnded();
  if (!Send.Group && !Receive.Busy()) Hold.reset();
}

TModule::~TModule() {
  Status.reset();  // its threads are joined before anything they read goes
  if (!platform::UnloadJoinsThreads) {
    // Groups still here mean the process is ending (the hold kept the module
    // loaded until now) and their threads are gone, possibly in the middle of
    // a lock: left as they are. The loader must not be called from here.
    Send.Abandon();
    Receive.Abandon();
    if (Hold) Hold->Abandon();
    return;
  }
  // Both families are asked first, so that their workers wind down together.
  Send.Stop();
  Receive.Stop();
  Send.Join();
  Receive.Join();
}

}  // namespace mmszolt::plugin

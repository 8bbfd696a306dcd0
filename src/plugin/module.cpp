#include "plugin/module.h"

#include "common/filepath.h"

namespace mmszolt::plugin {

std::uint32_t OwnerWindow = 0;

void TSendState::Stop() {
  if (Group) Group->TerminateThreads();
}

void TSendState::Join() { Group.reset(); }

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

namespace {

// Function-local statics that the workers reach are made before the module
// is complete, so that they are destroyed after it.
void MakeWorkerStatics() { (void)FileSystemCodeset(); }

}  // namespace

TModule::TModule(const std::string& iniPath)
    : OwnStore((MakeWorkerStatics(), std::make_unique<config::TMMSZOLTConfig>(iniPath))), Store(OwnStore.get()) {}

TModule::TModule(config::TMMSZOLTConfig& store) : Store(&store) { MakeWorkerStatics(); }

TModule::~TModule() {
  // Both families are asked first, so that their workers wind down together.
  Send.Stop();
  Receive.Stop();
  Send.Join();
  Receive.Join();
}

}  // namespace mmszolt::plugin

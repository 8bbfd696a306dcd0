// A stand-in host for the send exports of the built module: loads it, hands
// it a host context on the given service database, and drives the send
// family (and the failure reports). The module reads MMSZOLT.ini beside this
// program.
//
//   mmszolt-send-host <SPMMSZOLT.so> <service connection string> <messages> full|unload|both-unload|both-exit
//
// full: start, wait for the count, stop, wait, free, unload.
// unload: start, wait for the count, unload with the workers still running.
// both-unload, both-exit: the failure reports started too, then, with both
// families still running, unload, or exit the process without unloading.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "db/db.h"
#include "mmszolt/exports.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"

namespace {

template <typename Fn>
Fn Resolve(void* module, const char* name) {
  Fn fn = reinterpret_cast<Fn>(::dlsym(module, name));
  if (fn == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  return fn;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mmszolt;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s module service-connstr messages full|unload|both-unload|both-exit\n", argv[0]);
    return 2;
  }
  const int messages = std::atoi(argv[3]);
  const bool full = std::strcmp(argv[4], "full") == 0;
  const bool both = std::strncmp(argv[4], "both-", 5) == 0;
  const bool exitRunning = std::strcmp(argv[4], "both-exit") == 0;

  TLogSink sink;
  sink.FileWriter.LogDir = std::string(argv[1]).substr(0, std::string(argv[1]).rfind('/')) + "/log";
  db::Connection service(argv[2]);
  TUserRecord user{"host"};
  TdmCall dataModule{&service, nullptr};
  THostContext host{&user, &dataModule, &sink, nullptr};

  void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 2;
  }
  auto start = Resolve<exports::StartThreadFn>(module, "StartMMSZOLTSendThread");
  auto isRun = Resolve<exports::BoolFn>(module, "MMSZOLTSendThreadIsRun");
  auto count = Resolve<exports::CountFn>(module, "GetMMSZOLTSendCount");
  auto stop = Resolve<exports::VoidFn>(module, "StopMMSZOLTSendThread");
  auto freeGroup = Resolve<exports::VoidFn>(module, "FreeMMSZOLTSendThread");

  std::printf("before: run=%d count=%d\n", isRun(), count());
  start(&host);
  if (!WaitFor([&] { return count() == messages; })) {
    std::printf("timeout: count=%d\n", count());
    return 1;
  }
  std::printf("sent: run=%d count=%d\n", isRun(), count());
  if (both) {
    auto startReceive = Resolve<exports::StartThreadFn>(module, "StartSPMMSZOLTReceiveThread");
    auto receiveRuns = Resolve<exports::BoolFn>(module, "SPMMSZOLTReceiveThreadIsRun");
    startReceive(&host);
    if (!WaitFor([&] { return receiveRuns(); })) return 1;
    std::printf("receiving: run=%d\n", receiveRuns());
    std::fflush(stdout);
    // The host's objects stay alive: exit does not unwind this frame. The
    // module stops and joins both families from its own teardown.
    if (exitRunning) std::exit(0);
  }
  if (full) {
    stop();
    if (!WaitFor([&] { return !isRun(); })) return 1;
    freeGroup();
    std::printf("freed: run=%d count=%d\n", isRun(), count());
  }
  ::dlclose(module);
  std::printf("unloaded\n");
  return 0;
}

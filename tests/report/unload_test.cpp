// The built SPMMSZOLT.so, loaded as the host loads it: a failure-report worker
// that the host frees while it runs is stopped and joined before the module's
// code goes away. The module reads MMSZOLT.ini beside this executable, which
// is built into a directory of its own for that reason.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "db/db.h"
#include "mmszolt/exports.h"
#include "report/capturedlog.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

using test::TCapturedLog;

template <typename Fn>
Fn Resolve(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

TEST(ReceiveUnload, WorkerFreedWhileRunningIsJoinedBeforeTheModuleGoes) {
  test::TTempDir dir;
  const test::TTestWorld world = test::MakeSqliteWorld(dir.Path());
  const auto exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  {
    config::TMMSZOLTConfig ini((exeDir / "MMSZOLT.ini").string());
    ini.Pipes.Clear();
    config::TMMSZOLTSetItem& channel = *ini.Pipes.Add();
    channel.PipeNO = 9;
    channel.PipeName = "unload";
    channel.ConnStr = world.Gateway;
    channel.ProcessFail = true;
    ini.Save();
  }

  TCapturedLog log(dir.Path(), RealClock());
  db::Connection serviceConn(world.Service);
  TdmCall dataModule;
  dataModule.conn = &serviceConn;
  THostContext host;
  host.dmCall = &dataModule;
  host.LogSink = &log.Sink;

  const char* build = std::getenv("MMSZOLT_BUILD_DIR");
  const std::string path = std::string(build ? build : ".") + "/SPMMSZOLT.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto start = Resolve<exports::StartThreadFn>(handle, "StartSPMMSZOLTReceiveThread");
  const auto isRun = Resolve<exports::BoolFn>(handle, "SPMMSZOLTReceiveThreadIsRun");
  const auto failCount = Resolve<exports::CountFn>(handle, "GetSPMMSZOLTFailCount");
  const auto free = Resolve<exports::VoidFn>(handle, "FreeSPMMSZOLTReceiveThread");
  ASSERT_TRUE(start && isRun && failCount && free);

  // Freed during its first cycle sleep: after the stop request the worker
  // still runs its select, stops before the first row and sleeps once more,
  // all while the module is being unloaded.
  test::AddUnsentRow(world.Gateway, {});
  start(&host);
  EXPECT_TRUE(isRun());
  free();
  EXPECT_FALSE(isRun()) << "the group is gone";
  EXPECT_EQ(failCount(), 0);

  const std::string exitMessage = "[ZOLT彩信通道9接收线程]退出";
  ASSERT_EQ(dlclose(handle), 0);
  EXPECT_EQ(log.Count(LogColorInfo, exitMessage), 1) << "the worker ended before the module was unloaded";
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module is really unloaded";
  EXPECT_TRUE(test::ReadFailReports(world.Service).empty()) << "the stop request came before the first row";
}

}  // namespace
}  // namespace mmszolt

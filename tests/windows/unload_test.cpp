// The host unloading SPMMSZOLT.dll on Windows. It must run from a folder of its
// own: the plug-in reads MMSZOLT.ini beside the executable.
//
//   test_unload_win.exe SPMMSZOLT.dll SQL_FOLDER
//
// 1. Started, stopped, freed, unloaded: the module is gone after FreeLibrary.
// 2. Started and unloaded without stop or free, as a host that forgets them
//    does: FreeLibrary returns (it used to join the send workers under the
//    loader lock and never came back), the module stays mapped under its
//    workers, and they still take a message written after the unload through
//    to the gateway. Then the program ends normally.
// Every wait has a generous watchdog that ends the process with a failure.
#include <sqlite3.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/config.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "mmszolt/hostconnection.h"
#include "mmszolt/logsink.h"
#include "mmszolt/pluginlib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto Deadline = 60s;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  std::fflush(stderr);
  // Not ExitProcess: that takes the loader lock, which a hung unload holds.
  ::TerminateProcess(::GetCurrentProcess(), 1);
  for (;;) std::this_thread::sleep_for(1s);
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

void WaitFor(const std::function<bool()>& condition, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + Deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) Fail("no " + what + " within 60 s");
    std::this_thread::sleep_for(50ms);
  }
}

// Runs step on a thread of its own; fails the test when it has not returned
// by the deadline (a hung unload never does).
void WithWatchdog(const std::function<void()>& step, const std::string& what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([step, done] {
    step();
    done->store(true);
  }).detach();
  WaitFor([&] { return done->load(); }, "return from " + what);
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class TDb {
 public:
  explicit TDb(const fs::path& file) {
    if (sqlite3_open(Utf8(file).c_str(), &Db) != SQLITE_OK) Fail("cannot open " + Utf8(file));
    sqlite3_busy_timeout(Db, 10000);
  }
  ~TDb() { sqlite3_close(Db); }
  TDb(const TDb&) = delete;
  TDb& operator=(const TDb&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "unknown error";
      sqlite3_free(error);
      Fail("sqlite: " + text);
    }
  }

  void ExecFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Check(static_cast<bool>(in), "cannot read " + Utf8(file));
    std::stringstream text;
    text << in.rdbuf();
    Exec(text.str());
  }

  long long Count(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(Db));
    const long long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

 private:
  sqlite3* Db = nullptr;
};

// The host's service connection: the workers take only its connection string.
class TServiceConnection : public mmszolt::THostConnection {
 public:
  explicit TServiceConnection(std::string text) : Text(std::move(text)) {}
  std::string ConnectionString() const override { return Text; }
  bool Connected() const override { return true; }
  bool CallForTextOutput(const std::string&, const std::string&, int, std::string&) override {
    throw std::runtime_error("not used by this test");
  }

 private:
  std::string Text;
};

struct TWorld {
  fs::path Dir;
  fs::path Service;
  fs::path Gateway;
  fs::path Picture;
};

TWorld MakeWorld(const fs::path& beside, const fs::path& sql) {
  TWorld world;
  world.Dir = beside / "unload-world";
  fs::remove_all(world.Dir);
  fs::create_directories(world.Dir);
  world.Service = world.Dir / "service.db";
  world.Gateway = world.Dir / "gateway.db";
  world.Picture = world.Dir / "pic.png";
  std::ofstream(world.Picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\0IEND", 16);
  TDb service(world.Service);
  service.ExecFile(sql / "service.sql");
  TDb gateway(world.Gateway);
  gateway.ExecFile(sql / "gateway.sql");

  mmszolt::config::TMMSZOLTConfig ini(Utf8(beside / "MMSZOLT.ini"));
  mmszolt::config::TMMSZOLTSetItem* pipe = ini.Pipes.Add();
  pipe->PipeNO = 1;
  pipe->PipeName = "unload";
  pipe->ConnStr = "Provider=SQLite;Data Source=" + Utf8(world.Gateway);
  pipe->UseSend = true;
  pipe->SendThreadCnt = 2;
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
  pipe->ScanSendSep = 1;
  pipe->QueueLength = 1000;
  pipe->FetchCnt = 10;
  pipe->SpecialCode = "01";
  pipe->ValidDay = 3;
  ini.Save();
  return world;
}

void AddPending(const TWorld& world, int serial) {
  TDb service(world.Service);
  const std::string content =
      "\r$framesep$\r$framedur:10$\r$frameimage:" + Utf8(world.Picture) + "$\r$framesound:$\rafter the unload";
  service.Exec(
      "insert into t_mms_send (l_serialno, l_childpipe, l_carrier, c_taskcode, c_mobile, c_subject, "
      "c_priority, c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend, b_mmscontent) "
      "values (" +
      std::to_string(serial) + ", 1, 0, 'UNLOAD', '13800000001', 'unload', '1', '', '', 8, 22, '" + content + "')");
}

bool Loaded() { return ::GetModuleHandleW(L"SPMMSZOLT.dll") != nullptr; }

int Main(const fs::path& dll, const fs::path& sql) {
  wchar_t self[MAX_PATH] = {};
  Check(::GetModuleFileNameW(nullptr, self, MAX_PATH) > 0, "no executable path");
  const TWorld world = MakeWorld(fs::path(self).parent_path(), sql);

  mmszolt::TSystemClock clock;
  mmszolt::TLogSink sink(clock);
  sink.FileWriter.LogDir = Utf8(world.Dir / "Log");
  TServiceConnection service("Provider=SQLite;Data Source=" + Utf8(world.Service));
  mmszolt::TUserRecord user{"unload"};
  mmszolt::TdmCall dm{&service, nullptr};
  mmszolt::THostContext context{&user, &dm, &sink, ""};

  {
    std::printf("stopped and freed, then unloaded: the module goes\n");
    mmszolt::TPluginLibrary plugin(Utf8(dll));
    plugin.StartMMSZOLTSendThread(&context);
    WaitFor([&] { return plugin.MMSZOLTSendThreadIsRun(); }, "send worker running");
    plugin.StopMMSZOLTSendThread();
    WaitFor([&] { return !plugin.MMSZOLTSendThreadIsRun(); }, "end of the send workers");
    plugin.FreeMMSZOLTSendThread();
    WithWatchdog([&] { plugin.Unload(); }, "FreeLibrary after the free");
    Check(!Loaded(), "SPMMSZOLT.dll is still loaded after the host freed its group and unloaded it");
  }
  {
    std::printf("unloaded while the send workers run: FreeLibrary returns, the workers go on\n");
    mmszolt::TPluginLibrary plugin(Utf8(dll));
    plugin.StartMMSZOLTSendThread(&context);
    WaitFor([&] { return plugin.MMSZOLTSendThreadIsRun(); }, "send worker running");
    WithWatchdog([&] { plugin.Unload(); }, "FreeLibrary with the send group running");
    Check(Loaded(), "SPMMSZOLT.dll was unmapped under its running send workers");
    AddPending(world, 1);
    TDb gateway(world.Gateway);
    WaitFor([&] { return gateway.Count("select count(*) from SM_Send_SM_List where ServiceID = 'UNLOAD'") == 1; },
            "gateway row from the workers of the unloaded module");
  }
  std::printf("ok\n");
  std::fflush(stdout);
  return 0;  // the process ends with the workers still running
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: test_unload_win.exe SPMMSZOLT.dll SQL_FOLDER\n");
    return 2;
  }
  try {
    return Main(fs::u8path(argv[1]), fs::u8path(argv[2]));
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

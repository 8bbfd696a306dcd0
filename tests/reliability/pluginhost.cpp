#include "reliability/pluginhost.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/testdb.h"

namespace mmszolt::reliability {
namespace {

namespace fs = std::filesystem;
constexpr const char* OwnDirVariable = "MMSZOLT_RELIABILITY_OWN_DIR";
constexpr std::size_t KeptEntries = 20000;

}  // namespace

std::string ExeDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

bool RunsInOwnDirectory() {
  const char* own = std::getenv(OwnDirVariable);
  // The variable must also name the directory this executable runs from; being set is not enough.
  if (own != nullptr && ExeDir() == own) return true;

  // Has to stay in scope until waitpid returns, as the child runs from this directory.
  const test::TTempDir dir;
  const std::string exe = dir.File("reliability-host");
  fs::copy_file("/proc/self/exe", exe);
  fs::copy_file(testplugin::PluginPath(), dir.File("SPMMSZOLT.so"));
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  // Puts the parent's buffered output ahead of what the child writes to the same stream.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(OwnDirVariable, dir.Path().c_str(), 1);
    // When null, it ends execl's argument list early, so the child gets the filter alone.
    const char* disabled = GTEST_FLAG_GET(also_run_disabled_tests) ? "--gtest_also_run_disabled_tests" : nullptr;
    ::execl(exe.c_str(), exe.c_str(), filter.c_str(), disabled, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the copy ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // An exit status of 127 can mean that execl itself failed; death by signal is turned into -1, so
  // it fails here too.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "the copy of the test failed; its output is above";
  return false;
}

void WriteIni(const std::vector<config::TMMSZOLTSetItem>& channels) {
  config::TMMSZOLTConfig ini(ExeDir() + "/MMSZOLT.ini");
  ini.Pipes.Clear();
  for (const config::TMMSZOLTSetItem& channel : channels) ini.Pipes.Add()->Assign(&channel);
  ini.Save();
}

config::TMMSZOLTSetItem SendChannel(int pipeNO, const std::string& gateway, int workers, int fetchCnt) {
  config::TMMSZOLTSetItem c;
  c.PipeNO = pipeNO;
  c.PipeName = "channel" + std::to_string(pipeNO);
  c.ConnStr = gateway;
  c.UseSend = true;
  c.SendMobile = c.SendUnicome = c.SendTelecom = true;
  c.SendThreadCnt = workers;
  c.ScanSendSep = 0;
  c.QueueLength = 50000;
  c.FetchCnt = fetchCnt;
  // Distinct per channel: pipeNO 2 gives "106572".
  c.SpecialCode = "10657" + std::to_string(pipeNO);
  c.ValidDay = 3;
  return c;
}

config::TMMSZOLTSetItem FailChannel(int pipeNO, const std::string& gateway, const std::string& specialCode) {
  config::TMMSZOLTSetItem c;
  c.PipeNO = pipeNO;
  c.PipeName = "fail" + std::to_string(pipeNO);
  c.ConnStr = gateway;
  c.ProcessFail = true;
  c.SpecialCode = specialCode;
  c.SpStatus = true;
  return c;
}

std::unique_ptr<testplugin::TPluginLoader> LoadModule() {
  return std::make_unique<testplugin::TPluginLoader>(ExeDir() + "/SPMMSZOLT.so");
}

THost::THost(const std::string& serviceConnStr, std::vector<std::string> tallied) : Service(serviceConnStr) {
  for (std::string& piece : tallied) Tallies.push_back({std::move(piece), 0});
  Sink.FileWriter.LogDir = ExeDir() + "/log";
  Sink.FileWriter.DailyFiles = true;
  Service.Open();
  Drainer = std::thread([this] { Drain(); });
}

THost::~THost() {
  // The thread uses Sink, Lock and Entries, so it must be joined before the members are destroyed.
  Stop = true;
  Drainer.join();
}

// The host's display: entries are taken out all the time, so the queue never
// grows; only the first ones are kept for the test to look at, and counting
// goes over those.
void THost::Drain() {
  for (;;) {
    const bool last = Stop.load();
    for (auto& entry : Sink.Queue.Drain()) {
      std::lock_guard lock(Lock);
      for (TTally& tally : Tallies)
        if (entry->Text.find(tally.Piece) != std::string::npos) ++tally.Count;
      if (Entries.size() < KeptEntries) Entries.push_back({entry->Color == LogColorError, std::move(entry->Text)});
    }
    if (last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::size_t THost::Count(std::string_view piece, bool errorsOnly) const {
  std::lock_guard lock(Lock);
  if (!errorsOnly) {
    for (const TTally& tally : Tallies)
      if (tally.Piece == piece) return tally.Count;
  }
  std::size_t n = 0;
  for (const TEntry& e : Entries)
    if ((!errorsOnly || e.Error) && e.Text.find(piece) != std::string::npos) ++n;
  return n;
}

std::string THost::Sample(std::string_view piece) const {
  std::lock_guard lock(Lock);
  std::string text;
  int n = 0;
  for (const TEntry& e : Entries) {
    if (e.Text.find(piece) == std::string::npos) continue;
    text += e.Text + "\n";
    // Stops after 20 matches to keep failure messages short.
    if (++n == 20) break;
  }
  return text;
}

std::int64_t CountOf(const std::string& connStr, const std::string& sql) {
  const auto rows = test::QuerySql(connStr, sql);
  // Text that does not start with a number makes stoll throw.
  return rows.empty() || rows[0].empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // Skips the six characters of the label; stol passes over the blanks and stops at the unit, so
  // "VmRSS:  16076 kB" gives 16076.
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

int ThreadCount() {
  int n = 0;
  // The kernel lists one entry per thread, so a live THost's drain thread is included.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace mmszolt::reliability

// A stand-in host inside a test: the built SPMMSZOLT.so reads MMSZOLT.ini
// beside the executable that loads it, so each test that drives the module
// runs again in a copy of its test executable in a fresh directory beside a
// copy of the module (RunsInOwnDirectory). There the test writes its
// MMSZOLT.ini, loads the module and drives its exports with a host context on
// real databases, while a drain thread empties the log sink's display queue
// as the host does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "plugin/plugin_loader.h"
#include "support/stepclock.h"

namespace mmszolt::reliability {

// In the parent: runs the current test again in a copy of this executable
// beside a copy of the module and returns false after checking its exit
// status. In that copy: returns true, and the test goes on.
bool RunsInOwnDirectory();

#define MMSZOLT_IN_OWN_DIRECTORY()                             \
  do {                                                         \
    if (!::mmszolt::reliability::RunsInOwnDirectory()) return; \
  } while (0)

// The directory of this executable.
std::string ExeDir();

// Writes MMSZOLT.ini beside this executable with these channels.
void WriteIni(const std::vector<config::TMMSZOLTSetItem>& channels);

// A sending channel with all carriers on and no pause between scans.
config::TMMSZOLTSetItem SendChannel(int pipeNO, const std::string& gateway, int workers, int fetchCnt = 50);
// A failure-processing channel without sending.
config::TMMSZOLTSetItem FailChannel(int pipeNO, const std::string& gateway, const std::string& specialCode);

// The module beside this executable.
std::unique_ptr<testplugin::TPluginLoader> LoadModule();

// The host's side: its service connection, user record, data module, log
// sink and the thread that drains the display queue.
class THost {
 public:
  // Only the first display entries are kept (see Sample), and Count goes over
  // those; each of the tallied pieces is counted over every entry instead,
  // however long the run.
  explicit THost(const std::string& serviceConnStr, std::vector<std::string> tallied = {});
  ~THost();
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  THostContext* Context() { return &Host; }
  // Display entries so far that hold the piece (of every entry for a tallied
  // piece, of the kept ones otherwise); error entries only when asked.
  std::size_t Count(std::string_view piece, bool errorsOnly = false) const;
  // The first display entries (at most 20,000 kept), for failure messages.
  std::string Sample(std::string_view piece) const;

 private:
  void Drain();
  TLogSink Sink;
  db::Connection Service;
  TUserRecord User{"reliability"};
  TdmCall DataModule{&Service, nullptr};
  THostContext Host{&User, &DataModule, &Sink, nullptr};

  struct TEntry {
    bool Error;
    std::string Text;
  };
  mutable std::mutex Lock;
  std::vector<TEntry> Entries;  // bounded, see Drain
  struct TTally {
    std::string Piece;
    std::size_t Count = 0;
  };
  std::vector<TTally> Tallies;
  std::atomic<bool> Stop{false};
  std::thread Drainer;
};

// Polls the condition every 20 ms until it holds or the limit passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
  return test::WaitFor(condition, limit, std::chrono::milliseconds(20));
}

// The first column of the first row as a number (0 for none or NULL).
std::int64_t CountOf(const std::string& connStr, const std::string& sql);

// VmRSS of this process in KiB; the number of its threads.
long ResidentKb();
int ThreadCount();

}  // namespace mmszolt::reliability

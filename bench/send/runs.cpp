// The timed runs (runs.h). Completion is counted the same way for both sides:
// a connection opened before the start polls the archive every 5 ms.
#include "runs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "floor.h"
#include "mmszolt/clock.h"
#include "mmszolt/format.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "send/sendthread.h"

namespace mmszolt::sendbench {

namespace {

using Clock = std::chrono::steady_clock;

// Pauses cost nothing; "now" is the real time.
class TZeroClock : public TClock {
 public:
  TTimePoint Now() override { return std::chrono::system_clock::now(); }
  // Yields rather than returning at once, so a worker with nothing to do gives way to the others.
  void Sleep(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

// Waits until count messages are archived; seconds since start.
double WaitArchived(TCounter& counter, int count, Clock::time_point start, const std::atomic<bool>* failed) {
  // Sleeping comes first, so the measured time can exceed the real finish by about one poll plus
  // the count query. The limit is tested after the count, so a run that is complete at the last
  // poll still passes.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (failed != nullptr && *failed) throw std::runtime_error("the floor failed");
    const std::int64_t archived = counter.Archived();
    if (archived >= count) break;
    if (Clock::now() - start > RunLimit)
      throw std::runtime_error(
          Format("only %lld of %d messages archived in time", static_cast<long long>(archived), count));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

const std::vector<int>& WorkerCounts() {
  // Parsed once per process. For "1,8" strtol stops at the comma, p steps over it and 8 is read
  // next; "1,,8" throws, as no digits follow the first comma.
  static const std::vector<int> counts = [] {
    std::vector<int> list;
    const char* text = std::getenv("MMSZOLT_BENCH_WORKERS");
    for (const char* p = text != nullptr ? text : ""; *p != '\0';) {
      char* end = nullptr;
      const long n = std::strtol(p, &end, 10);
      if (end == p) throw std::runtime_error("MMSZOLT_BENCH_WORKERS: a list of worker counts, such as 1,8");
      // Counts outside 1 to 64 are dropped silently; if none remain, the default list below
      // applies.
      if (n >= 1 && n <= 64) list.push_back(static_cast<int>(n));
      p = *end == ',' ? end + 1 : end;
    }
    return list.empty() ? std::vector<int>{1, 2, 4, 8} : list;
  }();
  return counts;
}

double RunWorkers(const test::TTestWorld& world, const TRun& run, const std::string& dir, const TFiles& files,
                  const std::string& limits) {
  TLogSink sink;
  sink.FileWriter.LogDir = dir + "/log";
  db::Connection hostConn(world.Service);
  TUserRecord user{"bench"};
  TdmCall dm{&hostConn, nullptr};
  THostContext host{&user, &dm, &sink, nullptr};
  config::TMMSZOLTConfig cfg(dir + "/MMSZOLT.ini");
  auto& item = *cfg.Pipes.Add();
  item.PipeNO = 1;
  item.ConnStr = world.Gateway;
  item.UseSend = item.SendMobile = item.SendUnicome = item.SendTelecom = true;
  item.SendThreadCnt = run.Workers;
  item.ScanSendSep = 0;
  item.FetchCnt = run.FetchCnt;
  item.SpecialCode = "10657";
  cfg.Save();
  // Appended after Save has written the file, then loaded again so that cfg holds the limits.
  // Binary mode keeps the line ends as given.
  if (!limits.empty()) {
    std::FILE* ini = std::fopen((dir + "/MMSZOLT.ini").c_str(), "ab");
    if (ini == nullptr) throw std::runtime_error("cannot append to MMSZOLT.ini");
    std::fprintf(ini, "\r\n[Limits]\r\n%s", limits.c_str());
    std::fclose(ini);
    cfg.Load();
  }
  // The rows are in place before the clock starts, so filling is not timed.
  Fill(world, run.Count, Content(*run.Shape, files));
  const auto counter = MakeCounter(world);
  TZeroClock zero;
  TClock& clock = run.Pauses ? RealClock() : zero;
  const auto start = Clock::now();
  // Declared after host, cfg and zero, so if the wait throws the threads are destroyed before what
  // they were given.
  std::vector<std::unique_ptr<send::TMMSZOLTSendThread>> threads;
  for (int k = 1; k <= run.Workers; ++k)
    threads.push_back(std::make_unique<send::TMMSZOLTSendThread>(host, cfg, 1, k, clock));
  const double seconds = WaitArchived(*counter, run.Count, start, nullptr);
  // All are told to stop before the first is destroyed, so they can wind down together.
  for (auto& t : threads) t->Terminate();
  threads.clear();
  (void)sink.Queue.Drain();
  // Archived counts rows of any status, so this catches messages that were archived without being
  // submitted.
  if (counter->Submitted() != run.Count) throw std::runtime_error("the workers did not submit every message");
  return run.Count / seconds;
}

double RunFloor(const test::TTestWorld& world, const TRun& run, const TFiles& files, bool pipelined) {
  const std::string content = Content(*run.Shape, files);
  const std::string document = Document(content);
  Fill(world, run.Count, content);
  const auto counter = MakeCounter(world);
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  // Starts before the threads open their connections and prepare, so that cost is in the floor's
  // time, as creating the threads is in RunWorkers.
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int k = 1; k <= run.Workers; ++k) {
    pool.emplace_back([&, k] {
      try {
        // One floor per thread, since connections and prepared statements are not shared.
        const std::unique_ptr<TFloor> floor = MakeFloor(world);
        // Tested between batches only: a batch once fetched is worked to its end.
        while (!stop) {
          const auto rows = floor->Fetch(k, run.FetchCnt);
          if (rows.empty()) std::this_thread::yield();
          if (!pipelined) {
            for (const auto& [serial, mobile] : rows) {
              const std::string sendSerial = floor->SendSerial();
              if (run.Shape->Attachments) {
                floor->Upload(files.PictureBytes);
                floor->Upload(files.SoundBytes);
              }
              floor->List(sendSerial, document);
              floor->Send(sendSerial, mobile);
              floor->Archive(serial, sendSerial);
            }
            continue;
          }
          // Only the first message asks for its serial alone; each archive but the last brings the
          // next one. Three rows make one SendSerial, two ArchiveAndSerial and one Archive.
          std::string sendSerial = rows.empty() ? std::string() : floor->SendSerial();
          for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& [serial, mobile] = rows[i];
            if (run.Shape->Attachments) floor->UploadBoth(files.PictureBytes, files.SoundBytes);
            floor->List(sendSerial, document);
            floor->Send(sendSerial, mobile);
            if (i + 1 < rows.size()) {
              sendSerial = floor->ArchiveAndSerial(serial, sendSerial);
            } else {
              floor->Archive(serial, sendSerial);
            }
          }
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        // An exception leaving a thread would end the process; the flag makes WaitArchived throw
        // in the calling thread instead.
        failed = true;
      }
    });
  }
  double seconds = 0;
  try {
    seconds = WaitArchived(*counter, run.Count, start, &failed);
  } catch (...) {
    // The threads use this function's locals, and destroying a joinable std::thread terminates the
    // program, so they are joined before the exception goes on.
    stop = true;
    for (auto& t : pool) t.join();
    throw;
  }
  stop = true;
  for (auto& t : pool) t.join();
  return run.Count / seconds;
}

}  // namespace mmszolt::sendbench

// Test helpers of the send worker: a clock that the test steps one pause at a
// time, a recorder of the log sink's display entries, and condition waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mmszolt/clock.h"
#include "mmszolt/logsink.h"

namespace mmszolt::send::test {

using namespace std::chrono_literals;

// Waits for a condition with a generous deadline; true when it held in time.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A clock whose pauses the test releases one by one: pause number k (counted
// from 1 over every sleeper) returns only once Allow(k) or more was given, so
// the test knows exactly where the worker stands. Each pause moves the time
// by its length. RunFree lets every pause pass at once.
class TStepClock : public TClock {
 public:
  explicit TStepClock(TTimePoint start = std::chrono::system_clock::now()) : Time(start) {}

  // Called on the calling thread with the number of the Now() call; set it
  // before the worker starts.
  std::function<void(int)> OnNow;

  TTimePoint Now() override {
    int call = 0;
    TTimePoint now;
    {
      std::lock_guard lock(Lock);
      call = ++NowCalls;
      now = Time;
    }
    if (OnNow) OnNow(call);
    return now;
  }

  void Sleep(std::chrono::milliseconds duration) override {
    std::unique_lock lock(Lock);
    Time += duration;
    const int number = ++Sleeps;
    Changed.notify_all();
    Changed.wait(lock, [&] { return Free || Allowed >= number; });
    lock.unlock();
    std::this_thread::yield();
  }

  // Lets pauses up to number n return.
  void Allow(int n) {
    std::lock_guard lock(Lock);
    Allowed = n;
    Changed.notify_all();
  }
  void RunFree() {
    std::lock_guard lock(Lock);
    Free = true;
    Changed.notify_all();
  }
  // Waits until pause number n has begun (the sleeper is held in it unless allowed).
  bool WaitSleeping(int n, std::chrono::seconds deadline = 60s) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, deadline, [&] { return Sleeps >= n; });
  }
  // Releases pause n and waits for pause n + 1 to begin.
  bool Step(int n, std::chrono::seconds deadline = 60s) {
    Allow(n);
    return WaitSleeping(n + 1, deadline);
  }
  void Set(TTimePoint t) {
    std::lock_guard lock(Lock);
    Time = t;
  }
  int SleepCount() {
    std::lock_guard lock(Lock);
    return Sleeps;
  }
  TTimePoint Current() {
    std::lock_guard lock(Lock);
    return Time;
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  TTimePoint Time;
  int NowCalls = 0;
  int Sleeps = 0;
  int Allowed = 0;
  bool Free = false;
};

// What the workers showed on the display: colour and message (stamp cut off).
struct TLogLine {
  std::int32_t Color;
  std::string Text;
};

class TLogRecorder {
 public:
  explicit TLogRecorder(TLogSink& sink) : Sink(sink) {}

  const std::vector<TLogLine>& Lines() {
    for (auto& entry : Sink.Queue.Drain()) {
      // "[yyyy-mm-dd hh:mm:ss] " opens every entry
      Seen.push_back({entry->Color, entry->Text.size() >= 22 ? entry->Text.substr(22) : entry->Text});
    }
    return Seen;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& line : Lines()) texts.push_back(line.Text);
    return texts;
  }
  // How many lines begin with the text.
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& line : Lines()) n += line.Text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  bool Has(const std::string& prefix) { return Count(prefix) > 0; }
  // The colour of the first line beginning with the text; -1 when there is none.
  std::int32_t ColorOf(const std::string& prefix) {
    for (const auto& line : Lines()) {
      if (line.Text.rfind(prefix, 0) == 0) return line.Color;
    }
    return -1;
  }

 private:
  TLogSink& Sink;
  std::vector<TLogLine> Seen;
};

}  // namespace mmszolt::send::test

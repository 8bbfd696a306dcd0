// A test clock for the failure-report worker: time moves only by the worker's
// own sleeps, every sleep is counted by its length, and the 5000 ms cycle sleep
// can be held so that a test lets the worker run exactly the batches it wants.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "mmszolt/clock.h"

namespace mmszolt::testing {

// Polls a condition until it holds; false after a generous deadline.
template <typename Predicate>
bool WaitUntil(Predicate condition, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TStepClock : public TClock {
 public:
  static constexpr std::chrono::milliseconds Cycle{5000};
  static constexpr std::chrono::milliseconds AfterBatch{2000};

  explicit TStepClock(TTimePoint start = TClock::FromLocalTime(TLocalTime{2026, 5, 17, 10, 20, 30, 0})) : Time(start) {}

  TTimePoint Now() override {
    std::lock_guard lock(Lock);
    return Time;
  }

  void Sleep(std::chrono::milliseconds duration) override {
    std::unique_lock lock(Lock);
    Time += duration;
    ++Sleeps[duration.count()];
    Changed.notify_all();
    if (duration == Cycle && Held) {
      // A held clock lets a cycle begin only against a credit.
      ++Parked;
      Changed.notify_all();
      Changed.wait(lock, [this] { return !Held || Credits > 0; });
      --Parked;
      if (Held) --Credits;
    }
    lock.unlock();
    std::this_thread::yield();
  }

  // From now on each cycle sleep waits for a credit from Allow.
  void Hold() {
    std::lock_guard lock(Lock);
    Held = true;
  }
  void Allow(int cycles) {
    std::lock_guard lock(Lock);
    Credits += cycles;
    Changed.notify_all();
  }
  // Lets every cycle run; for the end of a test, before the worker is joined.
  void Release() {
    std::lock_guard lock(Lock);
    Held = false;
    Changed.notify_all();
  }

  int SleepCount(std::chrono::milliseconds duration) {
    std::lock_guard lock(Lock);
    return Sleeps[duration.count()];
  }

  // Waits until at least count sleeps of that length have begun; false after
  // a generous deadline.
  bool WaitSleeps(std::chrono::milliseconds duration, int count,
                  std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, deadline, [&] { return Sleeps[duration.count()] >= count; });
  }

  // With the clock held: lets each of the given number of workers run one
  // more cycle with its batch, and waits until all of them have finished it
  // and wait for their next cycle.
  bool RunBatch(int workers = 1, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(Lock);
    if (!Changed.wait_for(lock, deadline, [&] { return Parked == workers && Credits == 0; })) return false;
    const int cycles = Sleeps[Cycle.count()];
    Credits += workers;
    Changed.notify_all();
    return Changed.wait_for(lock, deadline,
                            [&] { return Sleeps[Cycle.count()] >= cycles + workers && Parked == workers; });
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  TTimePoint Time;
  std::map<std::int64_t, int> Sleeps;
  bool Held = false;
  int Credits = 0;
  int Parked = 0;  // threads waiting for a credit
};

}  // namespace mmszolt::testing

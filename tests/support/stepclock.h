// A test clock whose time moves only by the workers' own sleeps, every sleep
// counted in order and by its length, and condition waits with a generous
// deadline.
//
// Two ways to hold the sleepers:
// - numbered (the default): pause number k (counted from 1 over every
//   sleeper) returns only once Allow(k) or more was given, so the test knows
//   exactly where a worker stands; Step releases one pause at a time.
// - by cycle (after Hold(cycle)): only sleeps of the cycle's length wait, each
//   for a credit that RunBatch hands out, so a test lets the workers run
//   exactly the batches it wants; every other sleep passes.
// RunFree (or Release) lets every pause pass at once, for the end of a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "mmszolt/clock.h"

namespace mmszolt::test {

// Polls a condition every poll until it holds; false after the deadline.
template <typename Predicate>
bool WaitFor(Predicate condition, std::chrono::seconds deadline = std::chrono::seconds(60),
             std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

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
    ++SleepsOf[duration.count()];
    Changed.notify_all();
    if (Gate == TGate::Numbered) {
      Changed.wait(lock, [&] { return Gate != TGate::Numbered || Allowed >= number; });
    }
    if (Gate == TGate::Cycles && duration == CycleLength) {
      ++Parked;
      Changed.notify_all();
      Changed.wait(lock, [this] { return Gate != TGate::Cycles || Credits > 0; });
      --Parked;
      if (Gate == TGate::Cycles) --Credits;
    }
    lock.unlock();
    std::this_thread::yield();
  }

  // Numbered: lets pauses up to number n return.
  void Allow(int n) {
    std::lock_guard lock(Lock);
    Allowed = n;
    Changed.notify_all();
  }
  // Waits until pause number n has begun (the sleeper is held in it unless allowed).
  bool WaitSleeping(int n, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, deadline, [&] { return Sleeps >= n; });
  }
  // Releases pause n and waits for pause n + 1 to begin.
  bool Step(int n, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    Allow(n);
    return WaitSleeping(n + 1, deadline);
  }

  // From now on only sleeps of the cycle's length wait, each for a credit.
  void Hold(std::chrono::milliseconds cycle) {
    std::lock_guard lock(Lock);
    Gate = TGate::Cycles;
    CycleLength = cycle;
    Changed.notify_all();
  }
  // By cycle: lets each of the given number of workers run one more cycle
  // with its batch, and waits until all of them have finished it and wait for
  // their next cycle.
  bool RunBatch(int workers = 1, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(Lock);
    if (!Changed.wait_for(lock, deadline, [&] { return Parked == workers && Credits == 0; })) return false;
    const int cycles = SleepsOf[CycleLength.count()];
    Credits += workers;
    Changed.notify_all();
    return Changed.wait_for(lock, deadline,
                            [&] { return SleepsOf[CycleLength.count()] >= cycles + workers && Parked == workers; });
  }

  // Lets every pause pass from now on.
  void RunFree() {
    std::lock_guard lock(Lock);
    Gate = TGate::Free;
    Changed.notify_all();
  }
  void Release() { RunFree(); }

  void Set(TTimePoint t) {
    std::lock_guard lock(Lock);
    Time = t;
  }
  TTimePoint Current() {
    std::lock_guard lock(Lock);
    return Time;
  }
  // Sleeps begun, all of them or those of one length.
  int SleepCount() {
    std::lock_guard lock(Lock);
    return Sleeps;
  }
  int SleepCount(std::chrono::milliseconds duration) {
    std::lock_guard lock(Lock);
    return SleepsOf[duration.count()];
  }
  // Waits until at least count sleeps of that length have begun.
  bool WaitSleeps(std::chrono::milliseconds duration, int count,
                  std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, deadline, [&] { return SleepsOf[duration.count()] >= count; });
  }

 private:
  enum class TGate { Numbered, Cycles, Free };

  std::mutex Lock;
  std::condition_variable Changed;
  TTimePoint Time;
  TGate Gate = TGate::Numbered;
  int NowCalls = 0;
  int Sleeps = 0;
  std::map<std::int64_t, int> SleepsOf;
  int Allowed = 0;
  std::chrono::milliseconds CycleLength{0};
  int Credits = 0;
  int Parked = 0;  // sleepers waiting for a credit
};

}  // namespace mmszolt::test

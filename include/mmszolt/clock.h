// A small clock for everything that sleeps or asks for "now": the log sink,
// the send and failure-report workers. Production code uses RealClock(); tests
// hand in a TManualClock so that a day change or a 300 s scan interval takes
// milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace mmszolt {

// Broken-down local time.
struct TLocalTime {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

using TTimePoint = std::chrono::system_clock::time_point;

class TClock {
 public:
  virtual ~TClock() = default;
  virtual TTimePoint Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;

  TLocalTime LocalNow() { return ToLocalTime(Now()); }

  static TLocalTime ToLocalTime(TTimePoint t);
  static TTimePoint FromLocalTime(const TLocalTime& t);
};

// The system clock and real sleeps; stateless. An owner that must be sure its
// clock outlives its threads (the plug-in's module) keeps one of its own.
class TSystemClock final : public TClock {
 public:
  TTimePoint Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
};

// A system clock shared by every user.
TClock& RealClock();

// A clock whose time moves only when a test sets it or when somebody sleeps on
// it: Sleep(d) advances the time by d and yields for d / Speedup of real time,
// so that threads polling each other still make progress.
class TManualClock : public TClock {
 public:
  explicit TManualClock(TTimePoint start = std::chrono::system_clock::now(), int speedup = 1000);
  TTimePoint Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  void Set(TTimePoint t);
  void SetLocal(const TLocalTime& t) { Set(FromLocalTime(t)); }
  void Advance(std::chrono::milliseconds duration);

 private:
  std::atomic<std::int64_t> NowMicros;
  int Speedup;
};

}  // namespace mmszolt

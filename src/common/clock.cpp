/*
 * Converts between time points and the broken-down local time of the machine's time zone, and
 * supplies two clocks behind one interface. The system clock forwards to the real time and a real
 * sleep. The manual clock keeps its time in one atomic microsecond count that only Set, Advance
 * and Sleep change.
 */
#include "mmszolt/clock.h"

#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace mmszolt {

using namespace std::chrono;

TLocalTime TClock::ToLocalTime(TTimePoint t) {
  const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = micros / 1000000;
  std::int64_t rest = micros % 1000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. At -1
  // microsecond, secs 0 and rest -1 become secs -1 and rest 999999, giving millisecond 999.
  if (rest < 0) {
    rest += 1000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  const std::tm tm = platform::LocalTime(tt);
  TLocalTime r;
  r.Year = tm.tm_year + 1900;
  r.Month = tm.tm_mon + 1;
  r.Day = tm.tm_mday;
  r.Hour = tm.tm_hour;
  r.Minute = tm.tm_min;
  r.Second = tm.tm_sec;
  r.Millisecond = static_cast<int>(rest / 1000);
  return r;
}

TTimePoint TClock::FromLocalTime(const TLocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  // Has mktime work out itself whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  const std::time_t tt = std::mktime(&tm);
  return system_clock::from_time_t(tt) + milliseconds(t.Millisecond);
}

TTimePoint TSystemClock::Now() { return system_clock::now(); }

void TSystemClock::Sleep(milliseconds duration) { std::this_thread::sleep_for(duration); }

TClock& RealClock() {
  static TSystemClock clock;
  return clock;
}

TManualClock::TManualClock(TTimePoint start, int speedup)
    : NowMicros(duration_cast<microseconds>(start.time_since_epoch()).count()), Speedup(speedup > 0 ? speedup : 1) {}

TTimePoint TManualClock::Now() { return TTimePoint(microseconds(NowMicros.load())); }

// Moves the clock the full duration first, then really waits the duration divided by Speedup: 60 s
// at speedup 60 blocks for 1 s.
void TManualClock::Sleep(milliseconds duration) {
  Advance(duration);
  std::this_thread::sleep_for(duration_cast<microseconds>(duration) / Speedup);
  std::this_thread::yield();
}

void TManualClock::Set(TTimePoint t) { NowMicros = duration_cast<microseconds>(t.time_since_epoch()).count(); }

void TManualClock::Advance(milliseconds duration) { NowMicros += duration_cast<microseconds>(duration).count(); }

}  // namespace mmszolt

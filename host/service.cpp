#include "service.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#ifdef MMSZOLT_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "common/stringmgr.h"
#include "platform/platform.h"

namespace mmszolt::host {

namespace {

long long SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Notify([[maybe_unused]] const std::string& state) {
#ifdef MMSZOLT_WITH_SYSTEMD
  (void)sd_notify(0, state.c_str());
#endif
}

}  // namespace

TServiceManager::TServiceManager() {
#ifdef MMSZOLT_WITH_SYSTEMD
  std::uint64_t usec = 0;
  Watchdog = sd_watchdog_enabled(0, &usec) > 0;
#endif
}

void TServiceManager::Ready(const std::string& status) { Notify("READY=1\nSTATUS=" + status); }

void TServiceManager::Status(const std::string& status) { Notify("STATUS=" + status); }

void TServiceManager::Stopping() { Notify("STOPPING=1\nSTATUS=stopping: the workers finish their batch"); }

void TServiceManager::Alive() {
  if (!Watchdog) return;
  const long long now = SteadyMilliseconds();
  if (now - LastPing < 1000) return;
  LastPing = now;
  Notify("WATCHDOG=1");
}

bool ReopenLog(TLogSink& sink) {
  std::lock_guard<std::mutex> guard(sink.FileLock);
  TLogFileWriter& writer = sink.FileWriter;
  if (writer.FileHandle >= 0) {
    (void)platform::CloseFile(writer.FileHandle);
    writer.FileHandle = -1;
  }
  std::error_code error;
  platform::TFile file = platform::OpenForAppend(writer.LiveName(), error);
  if (!file.IsOpen()) {
    writer.OpenFailed = true;
    return false;
  }
  writer.FileHandle = file.Release();
  return true;
}

std::string HeldMessages(db::Connection& service) {
  try {
    if (!service.Connected()) service.Open();
    db::Query query(service);
    query.SetSQL("select hold_seconds from v_mms_setting");
    query.Open();
    const std::int64_t hold = query.Eof() ? 600 : query.FieldByName("hold_seconds").AsInteger();
    query.SetSQL(
        "select count(*) as held, max(d_fetchdate) as last from t_mms_send where l_state = 1 and c_clientip = :ip");
    query.SetText("ip", TStringMgr::GetLocalIP());
    query.Open();
    const std::int64_t held = query.FieldByName("held").AsInteger();
    if (held == 0) return "no message stays held in the service database";
    const db::DateTime last = query.FieldByName("last").AsDateTime();
    std::tm tm{};
    tm.tm_year = last.Year - 1900;
    tm.tm_mon = last.Month - 1;
    tm.tm_mday = last.Day;
    tm.tm_hour = last.Hour;
    tm.tm_min = last.Minute;
    tm.tm_sec = last.Second + static_cast<int>(hold);
    tm.tm_isdst = -1;
    const std::time_t until = std::mktime(&tm);
    const std::tm shown = platform::LocalTime(until);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &shown);
    return std::to_string(held) + " message(s) stay held in the service database until " + text + " (hold time " +
           std::to_string(hold) + " s), then any worker sends them";
  } catch (const std::exception& e) {
    return std::string(
               "the messages the workers hold stay held for the service database's hold time (600 s unless "
               "set otherwise); it cannot be asked how many: ") +
           e.what();
  }
}

}  // namespace mmszolt::host

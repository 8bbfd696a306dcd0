// The host's status on the terminal: a line every few seconds while anything
// changes and a heartbeat while nothing does, with the time, the totals and
// their rate, and per channel its workers; a red line for each channel that
// cannot run and why. Counts per channel are the status page's (the exports
// give totals only).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mmszolt::host {

// What MMSZOLT.ini asks of one channel.
struct TChannelPlan {
  std::int32_t PipeNO = 0;
  std::string Name;  // UTF-8
  bool Send = false;
  std::int32_t SendWorkers = 0;
  bool Report = false;
  bool EmptyConnStr = false;
};

// The channels of the INI file the plug-in reads (beside the executable).
std::vector<TChannelPlan> ReadChannelPlan(const std::string& iniPath);

// What the workers' own lines told of a channel.
struct TChannelSeen {
  int SendRunning = 0;
  int ReportRunning = 0;
  bool SendStarted = false;    // a send worker has started at some time
  bool ReportStarted = false;  // so has the failure-report worker
  std::string LastError;       // UTF-8, stamp included; empty none
  // From the status page, when it is on: messages processed (submitted,
  // handed back, archived without frames) and failure reports.
  std::optional<std::int64_t> Processed;
  std::optional<std::int64_t> FailureReports;
};

struct TStatusInput {
  std::chrono::steady_clock::time_point Now;
  std::string Clock;  // "hh:mm:ss" of the wall clock
  std::int64_t Processed = 0;
  std::int64_t FailureReports = 0;
  std::map<std::int32_t, TChannelSeen> Channels;
};

struct TStatusOutput {
  std::string Text;
  bool Fault = false;
};

class TStatusLine {
 public:
  // start: when the run began, for the first line's rates.
  TStatusLine(std::vector<TChannelPlan> plan, std::chrono::steady_clock::time_point start,
              std::chrono::seconds every = std::chrono::seconds(5),
              std::chrono::seconds heartbeat = std::chrono::seconds(60));

  // Called often (once a second); the lines due now, in order.
  std::vector<TStatusOutput> Tick(const TStatusInput& input);

  // Why each channel cannot run now, one text each; empty while all can.
  std::vector<std::string> Problems(const TStatusInput& input) const;

 private:
  // minutes: since the last line (0: no rates yet).
  std::string Line(const TStatusInput& input, double minutes) const;

  std::vector<TChannelPlan> Plan;
  std::chrono::seconds Every;
  std::chrono::seconds Heartbeat;
  bool First = true;
  std::chrono::steady_clock::time_point LastLine{};
  std::chrono::steady_clock::time_point LastCount{};
  std::int64_t LastProcessed = 0;
  std::map<std::int32_t, std::int64_t> LastChannelProcessed;
  std::string LastState;  // what the last line said, the time and rate left out
  std::vector<std::string> LastProblems;
  std::chrono::steady_clock::time_point LastProblemLine{};
};

}  // namespace mmszolt::host

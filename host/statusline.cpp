#include "statusline.h"

#include <cstdio>

#include "config/config.h"
#include "ui/ui.h"

namespace mmszolt::host {

std::vector<TChannelPlan> ReadChannelPlan(const std::string& iniPath) {
  std::vector<TChannelPlan> plan;
  const config::TMMSZOLTConfig ini(iniPath);  // an unreadable file is the plug-in's to report
  for (std::size_t i = 0; i < ini.Pipes.Count(); ++i) {
    const config::TMMSZOLTSetItem& item = *ini.Pipes.GetItem(i);
    plan.push_back({item.PipeNO, ui::GbkToUtf8(item.PipeName), item.UseSend, item.SendThreadCnt, item.ProcessFail,
                    item.ConnStr.empty()});
  }
  return plan;
}

TStatusLine::TStatusLine(std::vector<TChannelPlan> plan, std::chrono::steady_clock::time_point start,
                         std::chrono::seconds every, std::chrono::seconds heartbeat)
    : Plan(std::move(plan)), Every(every), Heartbeat(heartbeat), LastCount(start) {}

std::vector<std::string> TStatusLine::Problems(const TStatusInput& input) const {
  std::vector<std::string> problems;
  for (const TChannelPlan& c : Plan) {
    if (!c.Send && !c.Report) continue;
    const std::string name = "channel " + std::to_string(c.PipeNO) + (c.Name.empty() ? "" : " (" + c.Name + ")");
    const auto found = input.Channels.find(c.PipeNO);
    const TChannelSeen seen = found == input.Channels.end() ? TChannelSeen{} : found->second;
    const std::string lastError = seen.LastError.empty() ? "" : "; last error: " + seen.LastError;
    if (c.EmptyConnStr) {
      problems.push_back(name + " cannot run: its gateway connection string is empty");
      continue;
    }
    if (c.Send && c.SendWorkers <= 0)
      problems.push_back(name + " cannot send: sending is on but SendThreadCnt is " + std::to_string(c.SendWorkers));
    else if (c.Send && seen.SendStarted && seen.SendRunning <= 0)
      problems.push_back(name + ": every send worker has ended" + lastError);
    if (c.Report && seen.ReportStarted && seen.ReportRunning <= 0)
      problems.push_back(name + ": the failure-report worker has ended" + lastError);
  }
  return problems;
}

namespace {

std::string Rate(std::int64_t now, std::int64_t before, double minutes) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.0f/min", minutes > 0 ? static_cast<double>(now - before) / minutes : 0.0);
  return rate;
}

}  // namespace

std::string TStatusLine::Line(const TStatusInput& input, double minutes) const {
  std::string line = input.Clock + " processed " + std::to_string(input.Processed) + " (" +
                     Rate(input.Processed, LastProcessed, minutes) + "), failure reports " +
                     std::to_string(input.FailureReports);
  for (const TChannelPlan& c : Plan) {
    if (!c.Send && !c.Report) continue;
    const auto found = input.Channels.find(c.PipeNO);
    const TChannelSeen seen = found == input.Channels.end() ? TChannelSeen{} : found->second;
    line += " | " + std::to_string(c.PipeNO) + (c.Name.empty() ? "" : " " + c.Name) + ":";
    if (c.Send) line += " send " + std::to_string(seen.SendRunning) + "/" + std::to_string(std::max(0, c.SendWorkers));
    if (c.Report) line += std::string(" report ") + std::to_string(seen.ReportRunning) + "/1";
    if (seen.Processed) {
      const auto before = LastChannelProcessed.find(c.PipeNO);
      line += ", processed " + std::to_string(*seen.Processed) + " (" +
              Rate(*seen.Processed, before == LastChannelProcessed.end() ? 0 : before->second, minutes) + ")";
    }
    if (seen.FailureReports) line += ", failure reports " + std::to_string(*seen.FailureReports);
  }
  return line;
}

std::vector<TStatusOutput> TStatusLine::Tick(const TStatusInput& input) {
  std::vector<TStatusOutput> out;
  const std::vector<std::string> problems = Problems(input);
  // The state without the time and the rate: what "anything changes" means.
  std::string state = Line(input, 0);
  state.erase(0, input.Clock.size());
  const bool changed = state != LastState;
  const bool due = First || (changed && input.Now - LastLine >= Every) || input.Now - LastLine >= Heartbeat;
  if (due) {
    const double minutes = std::chrono::duration<double>(input.Now - LastCount).count() / 60.0;
    out.push_back({Line(input, minutes) + (changed || First ? "" : " (idle)"), false});
    LastLine = LastCount = input.Now;
    LastProcessed = input.Processed;
    for (const auto& [pipe, seen] : input.Channels)
      if (seen.Processed) LastChannelProcessed[pipe] = *seen.Processed;
    LastState = state;
  }
  // Red lines when they change, and again with each heartbeat.
  if (problems != LastProblems || input.Now - LastProblemLine >= Heartbeat) {
    for (const std::string& p : problems) out.push_back({p, true});
    LastProblemLine = input.Now;
  }
  LastProblems = problems;
  First = false;
  return out;
}

}  // namespace mmszolt::host

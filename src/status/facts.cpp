// What the answers say, gathered from the board, and the three forms they
// take. Everything here works on copies: nothing waits on a worker.
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "status/status.h"
#include "ui/ui.h"

namespace mmszolt::status {

namespace {

// Whole seconds of the wall clock, because the value is also shown as a date. That clock can be
// set back, which Rates has to allow for.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Messages handed back count as well, so the throughput built on this shows messages dealt with,
// not only successes.
std::int64_t Processed(const TChannelStats& s) { return s.Submitted + s.HandedBack + s.ArchivedWithoutFrames; }

// Per minute between consecutive samples, oldest first.
std::vector<double> Rates(std::int32_t pipe, const std::vector<TSample>& history) {
  // The samples hold running totals, so n of them give n - 1 rates, and none or one gives an empty
  // list. Totals of 10 and 14 taken 2 s apart give 4 * 60 / 2 = 120 per minute.
  std::vector<double> rates;
  for (std::size_t i = 1; i < history.size(); ++i) {
    const double seconds = static_cast<double>(history[i].Time - history[i - 1].Time);
    const auto now = history[i].Totals.find(pipe);
    const auto before = history[i - 1].Totals.find(pipe);
    // A pipe missing from a sample counts as 0 there, so a channel that first appears with 5
    // messages processed shows a rise of 5.
    const std::int64_t a = now == history[i].Totals.end() ? 0 : now->second;
    const std::int64_t b = before == history[i - 1].Totals.end() ? 0 : before->second;
    // Two samples within the same second, or a clock set back, give 0 instead of a division by
    // zero or a rate with the wrong sign.
    rates.push_back(seconds > 0 ? static_cast<double>(a - b) * 60.0 / seconds : 0.0);
  }
  return rates;
}

std::string TimeText(std::int64_t seconds) {
  // 0 marks something that has not happened yet; without this test it would be shown as a date at
  // the start of the epoch.
  if (seconds == 0) return "never";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The _r form fills the caller's own tm. Plain localtime shares one buffer, which the HTTP
  // threads could overwrite for each other.
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Going byte by byte is enough for UTF-8, as the bytes of its multi-byte characters never equal
// these four ASCII ones. The single quote is left as it is, so the result belongs in element text
// or in double-quoted attributes.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Stores totals, not differences: the sampler thread keeps a row of these samples and Rates
// subtracts neighbours when an answer is built.
TSample TakeSample(const TStatusBoard& board) {
  TSample sample;
  sample.Time = NowSeconds();
  for (const auto& channel : board.Channels()) sample.Totals[channel.PipeNO] = Processed(*channel.Stats);
  return sample;
}

// The board's channels come first, in the board's order, then those found only in the queue, by
// rising pipe. Version, Service, QueueTime and QueueError are not set here; the caller fills them
// in afterwards.
TFacts CollectFacts(const TStatusBoard& board, const std::map<std::int32_t, TQueueDepth>& queue,
                    const std::vector<TSample>& history) {
  TFacts facts;
  facts.Now = NowSeconds();
  for (const auto& view : board.Channels()) {
    const TChannelStats& s = *view.Stats;
    TChannelFacts c;
    c.PipeNO = view.PipeNO;
    // Name and error text are converted here, once for all three forms of answer.
    c.Name = ui::GbkToUtf8(view.Name);
    c.Submitted = s.Submitted;
    c.HandedBack = s.HandedBack;
    c.ArchivedWithoutFrames = s.ArchivedWithoutFrames;
    c.FailureReports = s.FailureReports;
    c.ServiceLost = s.ServiceLost;
    c.ServiceReconnects = s.ServiceReconnects;
    c.GatewayLost = s.GatewayLost;
    c.GatewayReconnects = s.GatewayReconnects;
    c.LastSuccess = s.LastSuccess;
    c.SendConfigured = s.SendConfigured;
    c.ReportConfigured = s.ReportConfigured;
    c.LastError = ui::GbkToUtf8(s.LastError(c.LastErrorTime));
    for (const auto& worker : view.Workers) {
      // Read once, so that the running count and the state name agree even if the worker changes
      // its state in between.
      const TWorkerState state = worker->State;
      const bool send = worker->Kind == TWorkerKind::Send;
      // Every state but Ended counts as running. The conditional yields the counter itself, not a
      // copy, so the increment lands in c.
      if (state != TWorkerState::Ended) ++(send ? c.SendRunning : c.ReportRunning);
      c.Workers.push_back({send ? "send" : "report", worker->ThreadNO, WorkerStateName(state)});
    }
    // Without an entry Queue stays unset, which the three forms show as unknown, not as zero. That
    // is the case until the first successful read; a later failed read leaves the previous depths
    // in place.
    if (const auto found = queue.find(view.PipeNO); found != queue.end()) c.Queue = found->second;
    c.Throughput = Rates(view.PipeNO, history);
    facts.Channels.push_back(std::move(c));
  }
  // Channels that only the queue knows (no worker of this host serves them).
  for (const auto& [pipe, depth] : queue) {
    bool known = false;
    for (const auto& c : facts.Channels) known = known || c.PipeNO == pipe;
    if (known) continue;
    // Only the pipe and the depth are set. Throughput stays empty, so such a channel gets a table
    // row and a legend entry but no line in the chart.
    TChannelFacts c;
    c.PipeNO = pipe;
    c.Queue = depth;
    facts.Channels.push_back(std::move(c));
  }
  return facts;
}

std::string MetricsText(const TFacts& facts) {
  using namespace prometheus;
  // A new registry for each answer: its counters start at 0, so one Increment by the total gives
  // the total. In a registry kept between calls, a channel standing at 7 would read 14 at the
  // second scrape.
  Registry registry;
  // The return type is spelled out because a plain auto would drop the reference. The family
  // belongs to the registry and lives as long as it does.
  auto counter = [&registry](const std::string& name, const std::string& help) -> Family<Counter>& {
    return BuildCounter().Name(name).Help(help).Register(registry);
  };
  auto gauge = [&registry](const std::string& name, const std::string& help) -> Family<Gauge>& {
    return BuildGauge().Name(name).Help(help).Register(registry);
  };
  auto& submitted = counter("mmszolt_messages_submitted_total", "Messages handed to the gateway database");
  auto& handedBack =
      counter("mmszolt_messages_handed_back_total", "Messages handed back to the service database after a failure");
  auto& noFrames = counter("mmszolt_messages_archived_without_frames_total",
                           "Messages archived without a gateway row (no frames in their content)");
  auto& reports =
      counter("mmszolt_failure_reports_total", "Failure reports of the gateway passed to the service database");
  auto& lost = counter("mmszolt_connections_lost_total", "Lost database connections noticed by the workers");
  auto& reconnects = counter("mmszolt_reconnects_total", "Successful reconnects of the workers");
  auto& running = gauge("mmszolt_workers_running", "Workers whose thread runs");
  auto& configured = gauge("mmszolt_workers_configured", "Workers the channel's settings ask for");
  auto& lastSuccess = gauge("mmszolt_last_success_timestamp_seconds",
                            "When the channel last submitted a message or passed a failure report (0: never)");
  auto& queue = gauge("mmszolt_queue_messages", "The service database's queue of the channel, by state");
  auto& givenUp =
      gauge("mmszolt_archive_given_up_messages", "Messages of the channel the service database archived as given up");
  auto& queueAge =
      gauge("mmszolt_queue_read_timestamp_seconds", "When the status module last read the queue (0: never)");
  auto& info = gauge("mmszolt_build_info", "The plug-in's version");
  // The value is a constant 1; the information is in the version label.
  info.Add({{"version", facts.Version}}).Set(1);
  // This is the time of the last successful read, not an age. It stands still while reads fail, so
  // its distance from the present grows.
  queueAge.Add({}).Set(static_cast<double>(facts.QueueTime));
  for (const TChannelFacts& c : facts.Channels) {
    const std::map<std::string, std::string> labels{{"pipe", std::to_string(c.PipeNO)}, {"channel", c.Name}};
    // Takes its argument by value and adds the channel's labels to it; insert keeps a key that is
    // already there, so a label passed in wins over one of the same name.
    auto with = [&labels](std::map<std::string, std::string> more) {
      more.insert(labels.begin(), labels.end());
      return more;
    };
    submitted.Add(labels).Increment(static_cast<double>(c.Submitted));
    handedBack.Add(labels).Increment(static_cast<double>(c.HandedBack));
    noFrames.Add(labels).Increment(static_cast<double>(c.ArchivedWithoutFrames));
    reports.Add(labels).Increment(static_cast<double>(c.FailureReports));
    lost.Add(with({{"database", "service"}})).Increment(static_cast<double>(c.ServiceLost));
    lost.Add(with({{"database", "gateway"}})).Increment(static_cast<double>(c.GatewayLost));
    reconnects.Add(with({{"database", "service"}})).Increment(static_cast<double>(c.ServiceReconnects));
    reconnects.Add(with({{"database", "gateway"}})).Increment(static_cast<double>(c.GatewayReconnects));
    running.Add(with({{"kind", "send"}})).Set(c.SendRunning);
    running.Add(with({{"kind", "report"}})).Set(c.ReportRunning);
    configured.Add(with({{"kind", "send"}})).Set(c.SendConfigured);
    configured.Add(with({{"kind", "report"}})).Set(c.ReportConfigured);
    lastSuccess.Add(labels).Set(static_cast<double>(c.LastSuccess));
    // With an unknown depth no series is written at all, so a scraper cannot take it for an empty
    // queue.
    if (c.Queue) {
      queue.Add(with({{"state", "pending"}})).Set(static_cast<double>(c.Queue->Pending));
      queue.Add(with({{"state", "held"}})).Set(static_cast<double>(c.Queue->Held));
      queue.Add(with({{"state", "resend"}})).Set(static_cast<double>(c.Queue->Resend));
      givenUp.Add(labels).Set(static_cast<double>(c.Queue->GivenUp));
    }
  }
  return TextSerializer().Serialize(registry.Collect());
}

std::string StatusJson(const TFacts& facts) {
  // Made an array explicitly: a default json value is null, and an empty list of channels would be
  // written as null instead of [].
  nlohmann::json channels = nlohmann::json::array();
  for (const TChannelFacts& c : facts.Channels) {
    nlohmann::json workers = nlohmann::json::array();
    for (const auto& w : c.Workers) workers.push_back({{"kind", w.Kind}, {"thread", w.ThreadNO}, {"state", w.State}});
    // The library makes an object of a braced list only if each item is a pair that starts with a
    // string. One item of another shape would turn the whole list into an array.
    nlohmann::json channel = {
        {"pipe", c.PipeNO},
        {"name", c.Name},
        {"submitted", c.Submitted},
        {"handed_back", c.HandedBack},
        {"archived_without_frames", c.ArchivedWithoutFrames},
        {"failure_reports", c.FailureReports},
        {"connections_lost", {{"service", c.ServiceLost}, {"gateway", c.GatewayLost}}},
        {"reconnects", {{"service", c.ServiceReconnects}, {"gateway", c.GatewayReconnects}}},
        {"last_success", c.LastSuccess},
        {"send_workers", {{"running", c.SendRunning}, {"configured", c.SendConfigured}}},
        {"report_workers", {{"running", c.ReportRunning}, {"configured", c.ReportConfigured}}},
        {"workers", workers},
        {"last_error", c.LastError.empty() ? nlohmann::json(nullptr)
                                           : nlohmann::json{{"text", c.LastError}, {"time", c.LastErrorTime}}},
        {"throughput_per_minute", c.Throughput},
    };
    // Null means not read yet, as opposed to four zeros. Both branches are spelled as json because
    // the conditional needs one common type.
    channel["queue"] = c.Queue ? nlohmann::json{{"pending", c.Queue->Pending},
                                                {"held", c.Queue->Held},
                                                {"resend", c.Queue->Resend},
                                                {"given_up", c.Queue->GivenUp}}
                               : nlohmann::json(nullptr);
    channels.push_back(std::move(channel));
  }
  const nlohmann::json answer = {
      {"version", facts.Version},
      {"time", facts.Now},
      {"service", facts.Service},
      {"queue_read", facts.QueueTime},
      {"queue_error", facts.QueueError.empty() ? nlohmann::json(nullptr) : nlohmann::json(facts.QueueError)},
      {"channels", channels},
  };
  // Texts that are not UTF-8 (a GBK byte the conversion left) are replaced, not refused.
  return answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Table rows go straight into the page, while the chart's lines and the legend are collected in
// the same loop and added after the table.
std::string StatusPage(const TFacts& facts) {
  static const char* const Colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
  constexpr int Width = 600, Height = 160;
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"5\">"
      "<title>MMSZOLT status</title><style>body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
      "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}td.l,th.l{text-align:left}"
      ".bad{color:#b00}</style></head><body>\n";
  // A queue error stands beside the time of the last good read, since the depths in the table are
  // still from that read.
  page += "<h1>MMSZOLT channels</h1>\n<p>plug-in " + Escape(facts.Version) + ", " + TimeText(facts.Now) +
          "; service database " + Escape(facts.Service) + "; queue read " + TimeText(facts.QueueTime) +
          (facts.QueueError.empty() ? "" : " <span class=\"bad\">(" + Escape(facts.QueueError) + ")</span>") +
          "</p>\n<table><tr><th>pipe</th><th class=\"l\">name</th><th>send workers</th><th>report workers</th>"
          "<th>submitted</th><th>handed back</th><th>without frames</th><th>failure reports</th><th>pending</th>"
          "<th>held</th><th>resend</th><th>given up</th><th class=\"l\">last success</th><th class=\"l\">last "
          "error</th></tr>\n";
  // All channels share one scale, so the highest rate must be known before a line is drawn.
  // Starting from 1 keeps the division below defined when nothing moved.
  double top = 1;
  for (const auto& c : facts.Channels)
    for (const double r : c.Throughput) top = std::max(top, r);
  std::string lines;
  std::string legend;
  for (std::size_t i = 0; i < facts.Channels.size(); ++i) {
    const TChannelFacts& c = facts.Channels[i];
    // Marked when a kind of worker is configured and none of it runs: 0/2 is marked, 1/2 and 0/0
    // are not.
    const bool down = (c.SendConfigured > 0 && c.SendRunning == 0) || (c.ReportConfigured > 0 && c.ReportRunning == 0);
    const auto cell = [](std::int64_t v) { return "<td>" + std::to_string(v) + "</td>"; };
    page += std::string("<tr") + (down ? " class=\"bad\"" : "") + ">" + cell(c.PipeNO) + "<td class=\"l\">" +
            Escape(c.Name) + "</td><td>" + std::to_string(c.SendRunning) + "/" + std::to_string(c.SendConfigured) +
            "</td><td>" + std::to_string(c.ReportRunning) + "/" + std::to_string(c.ReportConfigured) + "</td>" +
            cell(c.Submitted) + cell(c.HandedBack) + cell(c.ArchivedWithoutFrames) + cell(c.FailureReports);
    // The four empty cells keep the later columns in place and differ visibly from zeros.
    if (c.Queue)
      page += cell(c.Queue->Pending) + cell(c.Queue->Held) + cell(c.Queue->Resend) + cell(c.Queue->GivenUp);
    else
      page += "<td></td><td></td><td></td><td></td>";
    page += "<td class=\"l\">" + TimeText(c.LastSuccess) + "</td><td class=\"l\">" +
            (c.LastError.empty() ? "" : TimeText(c.LastErrorTime) + " " + Escape(c.LastError)) + "</td></tr>\n";
    // The colours repeat: index 6, the seventh channel, gets the first again.
    const char* colour = Colours[i % (sizeof Colours / sizeof Colours[0])];
    if (c.Throughput.size() >= 1) {
      std::string points;
      // Spreads the points over the full width, so 150 rates lie 600 / 149, about 4, apart. A
      // single rate gets step 0, avoiding a division by zero.
      const double step = c.Throughput.size() > 1 ? static_cast<double>(Width) / (c.Throughput.size() - 1) : 0;
      for (std::size_t k = 0; k < c.Throughput.size(); ++k) {
        char point[48];
        // In SVG y grows downwards, so the height is subtracted from the bottom. With top 120, a
        // rate of 0 lies at 160, 60 at 160 - 0.5 * 150 = 85 and 120 at 10, which leaves a margin
        // of 10 above the highest point.
        std::snprintf(point, sizeof point, "%.1f,%.1f ", step * static_cast<double>(k),
                      Height - c.Throughput[k] / top * (Height - 10));
        points += point;
      }
      lines += std::string("<polyline fill=\"none\" stroke-width=\"2\" stroke=\"") + colour + "\" points=\"" + points +
               "\"/>\n";
    }
    legend += std::string("<span style=\"color:") + colour + "\">&#9632; " + std::to_string(c.PipeNO) + " " +
              Escape(c.Name) + "</span> ";
  }
  char scale[64];
  std::snprintf(scale, sizeof scale, "%.0f", top);
  // The drawing is 60 wider and 20 higher than the plot; shifting the group by 50 and 5 makes room
  // on the left for the scale's two labels, which end at x = -5.
  page += "</table>\n<h2>Messages per minute, last minutes</h2>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
          std::to_string(Width + 60) + "\" height=\"" + std::to_string(Height + 20) +
          "\"><g transform=\"translate(50,5)\"><rect x=\"0\" y=\"0\" width=\"" + std::to_string(Width) +
          "\" height=\"" + std::to_string(Height) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n" + lines +
          "<text x=\"-5\" y=\"14\" text-anchor=\"end\" font-size=\"11\">" + scale + "</text><text x=\"-5\" y=\"" +
          std::to_string(Height) + "\" text-anchor=\"end\" font-size=\"11\">0</text></g></svg>\n<p>" + legend +
          "</p>\n<p><a href=\"/metrics\">/metrics</a> <a href=\"/status\">/status</a></p>\n</body></html>\n";
  return page;
}

}  // namespace mmszolt::status

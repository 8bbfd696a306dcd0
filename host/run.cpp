#include "run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "db/db.h"
#include "mmszolt/host.h"
#include "mmszolt/pluginlib.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace mmszolt::host {

namespace {

std::atomic<int> SignalCount{0};

void OnSignal(int) {
  if (SignalCount.fetch_add(1) >= 1) std::_Exit(130);
}

// Which channels still have a worker of each kind running, as the workers'
// own start and exit lines tell it: the exports say only whether any worker
// runs, so a channel whose workers all ended (gateway unreachable, wrong
// password) is found here.
class TChannelWatch {
 public:
  // A display entry's text, stamp included.
  void See(std::string_view text) {
    if (const std::size_t stamp = text.find("] "); stamp != std::string_view::npos) text.remove_prefix(stamp + 2);
    std::int32_t pipe = 0;
    std::int32_t thread = 0;
    if (Parse(text, "ZOLT彩信通道", "发送线程", pipe, thread, "开始运行")) Send[pipe].Running.insert(thread);
    if (Parse(text, "ZOLT彩信通道", "发送线程", pipe, thread, "退出")) Send[pipe].Running.erase(thread);
    if (Parse(text, "[ZOLT彩信通道", "接收线程]", pipe, thread, "开始运行")) Fail[pipe].Running.insert(0);
    if (Parse(text, "[ZOLT彩信通道", "接收线程]", pipe, thread, "退出")) Fail[pipe].Running.erase(0);
  }

  // The workers still running: "channel 1 send workers 2, 3; channel 1
  // failure-report worker".
  std::string Running() const {
    std::string text;
    for (const auto& [pipe, state] : Send) {
      if (state.Running.empty()) continue;
      std::string numbers;
      for (const std::int32_t thread : state.Running) numbers += (numbers.empty() ? "" : ", ") + std::to_string(thread);
      Add(text, "channel " + std::to_string(pipe) + (state.Running.size() == 1 ? " send worker " : " send workers ") +
                    numbers);
    }
    for (const auto& [pipe, state] : Fail)
      if (!state.Running.empty()) Add(text, "channel " + std::to_string(pipe) + " failure-report worker");
    return text;
  }

  // "channel 1 sends nothing (...)"; empty while every started channel runs.
  std::string Ended() const {
    std::string text;
    for (const auto& [pipe, state] : Send)
      if (state.Running.empty()) Add(text, "channel " + std::to_string(pipe) + ": every send worker has ended");
    for (const auto& [pipe, state] : Fail)
      if (state.Running.empty()) Add(text, "channel " + std::to_string(pipe) + ": the failure-report worker has ended");
    return text;
  }

 private:
  struct TState {
    std::set<std::int32_t> Running;  // thread numbers (0 for the failure-report worker)
  };

  static void Add(std::string& text, const std::string& piece) { text += (text.empty() ? "" : "; ") + piece; }

  // head <pipe> middle [<thread number>] tail, nothing else.
  static bool Parse(std::string_view text, std::string_view head, std::string_view middle, std::int32_t& pipe,
                    std::int32_t& thread, std::string_view tail) {
    if (!text.starts_with(head) || !text.ends_with(tail)) return false;
    text = text.substr(head.size(), text.size() - head.size() - tail.size());
    const char* end = text.data() + text.size();
    const auto [afterPipe, error] = std::from_chars(text.data(), end, pipe);
    if (error != std::errc() || afterPipe == text.data()) return false;
    std::string_view rest(afterPipe, static_cast<std::size_t>(end - afterPipe));
    if (!rest.starts_with(middle)) return false;
    rest.remove_prefix(middle.size());
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    thread = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), thread);
    return true;
  }

  std::map<std::int32_t, TState> Send;
  std::map<std::int32_t, TState> Fail;
};

// Whether standard output is a terminal that shows colour escapes (the Windows
// console is taken as one that does not).
bool ColourTerminal() {
#ifdef _WIN32
  return false;
#else
  return ::isatty(STDOUT_FILENO) == 1;
#endif
}

// Shows the display queue on the terminal: UTF-8, coloured when it is a terminal.
class TConsole {
 public:
  explicit TConsole(TLogSink& sink) : Sink(sink), Colour(ColourTerminal()) {}

  void Drain() {
    for (const auto& entry : Sink.Queue.Drain()) {
      Watch.See(entry->Text);
      const std::string text = ui::GbkToUtf8(entry->Text);
      if (Colour) {
        const char* code = entry->Color == LogColorError ? "\033[31m" : entry->Color == LogColorInfo ? "\033[32m" : "";
        std::printf("%s%s\033[0m\n", code, text.c_str());
      } else {
        std::printf("%s\n", text.c_str());
      }
    }
    std::fflush(stdout);
  }

  // A line of the host's own; red when it reports a fault.
  void Say(const std::string& line, bool fault = false) {
    Drain();
    if (fault && Colour)
      std::printf("\033[31m%s\033[0m\n", line.c_str());
    else
      std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  const TChannelWatch& Channels() const { return Watch; }

 private:
  TLogSink& Sink;
  bool Colour;
  TChannelWatch Watch;
};

std::string DefaultPlugin() {
  return ExecutableDir() + platform::PathSeparator + "SPMMSZOLT" + platform::SharedLibrarySuffix;
}

void SetUpSink(TLogSink& sink, const std::string& logDir) {
  sink.FileWriter.LogDir = logDir.empty() ? ExecutableDir() + "/Log" : logDir;
  while (sink.FileWriter.LogDir.size() > 1 && sink.FileWriter.LogDir.back() == '/') sink.FileWriter.LogDir.pop_back();
  sink.FileWriter.DailyFiles = true;
  sink.FileWriter.KeepCurrentName = true;
  sink.FileWriter.CurrentDate.clear();  // the first entry opens the day's file
  sink.FileWriter.MaxLines = 100000;
}

}  // namespace

void InstallSignalHandlers() {
  // On Windows the C runtime calls the SIGINT handler for Ctrl+C and
  // Ctrl+Break; SIGTERM is never raised there.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

bool StopRequested() { return SignalCount.load() > 0; }

int Run(const TRunOptions& options) {
  using namespace std::chrono;
  // Everything the plug-in reaches through the host context is declared
  // before the library, so that on every way out of here, an exception's
  // included, the library unloads first (stopping and joining its workers)
  // while the log sink and the service connection still exist.
  TLogSink sink;
  SetUpSink(sink, options.LogDir);
  TConsole console(sink);
  db::Connection service(options.Service);
  const std::string userGbk = ui::Utf8ToGbk(options.User);
  const std::string packageSet = options.PackageSet;
  TUserRecord user{userGbk.c_str()};
  TdmCall dm{&service, nullptr};
  THostContext context{&user, &dm, &sink, packageSet.c_str()};

  TPluginLibrary plugin(options.PluginPath.empty() ? DefaultPlugin() : options.PluginPath);
  try {
    service.Open();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot open the service database: ") + e.what());
  }

  char version[64] = {};
  plugin.GetMMSZOLTVersion(version);
  console.Say("plug-in version " + std::string(version));
  if (!plugin.CheckMMSZOLTVersion(0, &context)) {
    console.Say("the service database's pkg_sms_send package does not fit this plug-in (see the red line above)");
    return 2;
  }

  std::vector<char> pipes(1 << 20, '\0');  // the export copies without a size: be generous
  plugin.GetMMSZOLTPipe(0, pipes.data());
  const bool useSend = plugin.MMSZOLTUseSend();
  const bool processFail = plugin.MMSZOLTProcessFail();
  console.Say("channels: " + (pipes[0] ? ui::GbkToUtf8(pipes.data()) : std::string("none")));
  if (!useSend && !processFail) console.Say("no channel sends or processes failures; running idle");
  if (useSend) plugin.StartMMSZOLTSendThread(&context);
  if (processFail) plugin.StartSPMMSZOLTReceiveThread(&context);

  const auto started = steady_clock::now();
  auto lastCounts = started;
  std::string shown;
  // The send count is of the messages the workers processed: submitted to the
  // gateway or handed back after a failed attempt. A channel whose workers have
  // all ended turns the line red and is named in it.
  auto showCounts = [&](bool running) {
    console.Drain();
    std::string ended;
    const auto note = [&ended](const std::string& piece) {
      if (!piece.empty()) ended += (ended.empty() ? "" : "; ") + piece;
    };
    if (running) {
      note(console.Channels().Ended());
      if (useSend && !plugin.MMSZOLTSendThreadIsRun()) note("no send worker runs");
      if (processFail && !plugin.SPMMSZOLTReceiveThreadIsRun()) note("no failure-report worker runs");
    }
    const std::string line = "processed " + std::to_string(plugin.GetMMSZOLTSendCount()) +
                             " (submitted or handed back), failure reports " +
                             std::to_string(plugin.GetSPMMSZOLTFailCount()) + (ended.empty() ? "" : "; " + ended);
    if (line != shown) console.Say(line, !ended.empty());
    shown = line;
  };

  while (SignalCount.load() == 0) {
    std::this_thread::sleep_for(milliseconds(100));
    console.Drain();
    const auto now = steady_clock::now();
    if (now - lastCounts >= seconds(1)) {
      lastCounts = now;
      showCounts(true);
      if (options.Done && options.Done()) break;
    }
    if (options.ForSeconds > 0 && now - started >= duration<double>(options.ForSeconds)) break;
  }

  console.Say("stopping: asking the workers to end");
  plugin.StopMMSZOLTSendThread();
  plugin.EndSPMMSZOLTReceiveThread();
  bool saidSend = false;
  bool saidFail = false;
  const auto stopAsked = steady_clock::now();
  for (;;) {
    const bool sending = plugin.MMSZOLTSendThreadIsRun();
    const bool reporting = plugin.SPMMSZOLTReceiveThreadIsRun();
    if (!sending && !reporting) break;
    if (sending && !saidSend) console.Say("waiting for the send workers to finish their batch...");
    if (reporting && !saidFail) console.Say("waiting for the failure-report workers to end their cycle...");
    saidSend = saidSend || sending;
    saidFail = saidFail || reporting;
    if (options.StopWait > 0 && steady_clock::now() - stopAsked >= duration<double>(options.StopWait)) {
      // A worker still inside a database call after the network bounds
      // (a partition, a server gone) is not waited for: the process ends
      // under it, and what it held is handed out again after the hold time.
      // Its code stays loaded: the library is never unloaded under it.
      showCounts(false);
      const std::string still = console.Channels().Running();
      const std::string line = "stopped waiting after " + std::to_string(static_cast<int>(options.StopWait)) +
                               " s for " + (still.empty() ? std::string("the workers") : still) +
                               "; exiting without them (their messages are handed out again after the hold time)";
      console.Say(line, true);
      sink.LogToFile(line);
      std::_Exit(3);
    }
    std::this_thread::sleep_for(milliseconds(100));
    console.Drain();
  }
  showCounts(false);
  plugin.FreeMMSZOLTSendThread();
  plugin.FreeSPMMSZOLTReceiveThread();
  plugin.Unload();
  console.Say("stopped");
  return 0;
}

int Configure(const std::string& pluginPath, const std::string& logDir) {
  // The plug-in writes a failure to open its dialog only to the log file; say
  // the likely cause here instead of returning silently.
#ifndef _WIN32
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    throw std::runtime_error("config needs an X display (DISPLAY is not set)");
#endif
  TLogSink sink;  // declared before the library, which may still write to it while it unloads
  SetUpSink(sink, logDir);
  TConsole console(sink);
  db::Connection service;
  TUserRecord user{"admin"};
  TdmCall dm{&service, nullptr};
  THostContext context{&user, &dm, &sink, ""};
  TPluginLibrary plugin(pluginPath.empty() ? DefaultPlugin() : pluginPath);
  plugin.MMSZOLTSet(0, &context);
  console.Drain();
  plugin.Unload();
  return 0;
}

}  // namespace mmszolt::host

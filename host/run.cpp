#include "run.h"

#include "service.h"
#include "statusclient.h"
#include "statusline.h"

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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "mmszolt/host.h"
#include "mmszolt/pluginlib.h"
#include "platform/platform.h"
#include "plugin/version.h"
#include "ui/ui.h"

namespace mmszolt::host {

namespace {

constexpr const char* HostVersion = plugin::PluginVersion;

std::atomic<int> SignalCount{0};
std::atomic<int> HangUps{0};

// The first signal asks the run to stop; the second is acted on by the run
// (it says what stays held, then exits); a third ends the process at once,
// for a run that cannot act on the second.
void OnSignal(int) {
  if (SignalCount.fetch_add(1) >= 2) std::_Exit(130);
}

#ifdef SIGHUP
void OnHangUp(int) { HangUps.fetch_add(1); }
#endif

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

  // A red entry (stamp included): kept as its channel's last error.
  void SeeError(const std::string& text) {
    const std::size_t at = text.find("ZOLT彩信通道");
    if (at == std::string::npos) return;
    std::int32_t pipe = 0;
    const char* begin = text.data() + at + std::string_view("ZOLT彩信通道").size();
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), pipe);
    if (error == std::errc() && end != begin) LastErrors[pipe] = ui::GbkToUtf8(text);
  }

  // Per channel, what its workers' lines told.
  std::map<std::int32_t, TChannelSeen> Seen() const {
    std::map<std::int32_t, TChannelSeen> seen;
    for (const auto& [pipe, state] : Send) {
      seen[pipe].SendRunning = static_cast<int>(state.Running.size());
      seen[pipe].SendStarted = true;
    }
    for (const auto& [pipe, state] : Fail) {
      seen[pipe].ReportRunning = static_cast<int>(state.Running.size());
      seen[pipe].ReportStarted = true;
    }
    for (const auto& [pipe, text] : LastErrors) seen[pipe].LastError = text;
    return seen;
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
  std::map<std::int32_t, std::string> LastErrors;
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
      if (entry->Color == LogColorError) {
        LastErrorText = entry->Text;
        Watch.SeeError(entry->Text);
      }
      const std::string text = ui::GbkToUtf8(entry->Text);
      Page.See(text);
      if (Colour) {
        const char* code = entry->Color == LogColorError ? "\033[31m" : entry->Color == LogColorInfo ? "\033[32m" : "";
        std::printf("%s%s\033[0m\n", code, text.c_str());
      } else {
        std::printf("%s\n", text.c_str());
      }
    }
    std::fflush(stdout);
  }

  // A line of the host's own (UTF-8); red when it reports a fault. It goes
  // to the log file too, which would otherwise lack the host's side of a run.
  void Say(const std::string& line, bool fault = false) {
    Drain();
    try {
      Sink.LogToFile("mmszolt-host: " + ui::Utf8ToGbk(line));
    } catch (const std::exception&) {
      // the terminal still shows it
    }
    if (fault && Colour)
      std::printf("\033[31m%s\033[0m\n", line.c_str());
    else
      std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  const TChannelWatch& Channels() const { return Watch; }
  // The channels as the workers' lines and, when on, the status page tell them.
  std::map<std::int32_t, TChannelSeen> Seen() {
    std::map<std::int32_t, TChannelSeen> seen = Watch.Seen();
    Page.Fill(seen);
    return seen;
  }
  // The last red entry shown, stamp included (GBK); empty when none was.
  const std::string& LastError() const { return LastErrorText; }

 private:
  TLogSink& Sink;
  bool Colour;
  TChannelWatch Watch;
  TStatusClient Page;
  std::string LastErrorText;
};

// "hh:mm:ss" now, local time.
std::string WallClock() {
  const std::tm tm = platform::LocalTime(std::time(nullptr));
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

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

// Makes the log folder (with any missing parents) and opens the day's file by
// writing the host's first line to it: a folder that cannot be made or a file
// that cannot be written ends the run here, named, instead of every worker
// failing later without a word.
void OpenLogFile(TLogSink& sink, const std::string& firstLine) {
  const std::string& dir = sink.FileWriter.LogDir;
  const std::filesystem::path path(std::u8string(dir.begin(), dir.end()));
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make the log folder " + dir + ": " + error.message());
  try {
    sink.LogToFile(firstLine);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot open the log file in " + dir + ": " + e.what());
  }
  if (sink.FileWriter.FileHandle < 0 || sink.FileWriter.OpenFailed)
    throw std::runtime_error("cannot write the log file " + sink.FileWriter.LiveName() + " (log folder " + dir + ")");
}

// What the run's closing line says of a failed version check: the plug-in's
// red line tells a package that cannot be asked from one that is too old.
std::string VersionProblem(const std::string& lastError) {
  const std::string text = ui::GbkToUtf8(lastError);
  if (lastError.find("获取pkg_sms_send包的版本信息出错") != std::string::npos)
    return "the service database's pkg_sms_send package cannot be asked for its version (missing, or its "
           "GetPublishedDate fails): " +
           text;
  if (!lastError.empty())
    return "the service database's pkg_sms_send package has the wrong date for this plug-in: " + text;
  return "the service database's pkg_sms_send package does not fit this plug-in";
}

}  // namespace

void InstallSignalHandlers() {
  // On Windows the C runtime calls the SIGINT handler for Ctrl+C and
  // Ctrl+Break; SIGTERM is never raised there.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
#ifdef SIGHUP
  // Closing the terminal, or logrotate through systemctl reload: the log
  // file is reopened, the run goes on.
  std::signal(SIGHUP, OnHangUp);
#endif
}

bool StopRequested() { return SignalCount.load() > 0; }

namespace {

int RunPlugin(const TRunOptions& options, TConsole& console, db::Connection& service, THostContext& context);

}  // namespace

std::string VersionLines(const std::string& pluginPath) {
  std::string text = std::string("mmszolt-host ") + HostVersion + "\n";
  const std::string path = pluginPath.empty() ? DefaultPlugin() : pluginPath;
  try {
    TPluginLibrary plugin(path);
    char version[64] = {};
    plugin.GetMMSZOLTVersion(version);
    text += "plug-in " + path + ": " + version + " (version;release date)\n";
  } catch (const std::exception& e) {
    text += "plug-in " + path + ": cannot be loaded: " + e.what() + "\n";
  }
  return text;
}

int Run(const TRunOptions& options) {
  // Everything the plug-in reaches through the host context is declared
  // before the library, so that on every way out of here, an exception's
  // included, the library unloads first (stopping and joining its workers)
  // while the log sink and the service connection still exist.
  TLogSink sink;
  SetUpSink(sink, options.LogDir);
  OpenLogFile(sink, std::string("mmszolt-host ") + HostVersion + " starting: service " +
                        db::WithoutPassword(options.Service) + ", user " + ui::Utf8ToGbk(options.User));
  TConsole console(sink);
  db::Connection service(options.Service);
  const std::string userGbk = ui::Utf8ToGbk(options.User);
  const std::string packageSet = options.PackageSet;
  TUserRecord user{userGbk.c_str()};
  TdmCall dm{&service, nullptr};
  THostContext context{&user, &dm, &sink, packageSet.c_str()};
  try {
    const int code = RunPlugin(options, console, service, context);
    console.Say("mmszolt-host ends with exit code " + std::to_string(code));
    return code;
  } catch (const std::exception& e) {
    // main prints it to the terminal; the log keeps it too.
    try {
      sink.LogError(std::string("mmszolt-host: ") + e.what());
    } catch (const std::exception&) {
    }
    throw;
  }
}

namespace {

int RunPlugin(const TRunOptions& options, TConsole& console, db::Connection& service, THostContext& context) {
  using namespace std::chrono;
#ifndef _WIN32
  // Without --gui nothing may wait on a message box: with no display the
  // plug-in writes what a box would say to the terminal (and logs it).
  if (!options.Gui) ::unsetenv("DISPLAY");
  // The plug-in's status page, as [Status] Listen would start it.
  if (!options.Status.empty()) ::setenv("MMSZOLT_STATUS_LISTEN", options.Status.c_str(), 1);
#endif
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
    console.Drain();
    console.Say(VersionProblem(console.LastError()), true);
    return 2;
  }

  std::vector<char> pipes(1 << 20, '\0');  // the export copies without a size: be generous
  plugin.GetMMSZOLTPipe(0, pipes.data());
  const bool useSend = plugin.MMSZOLTUseSend();
  const bool processFail = plugin.MMSZOLTProcessFail();
  console.Say("channels: " + (pipes[0] ? ui::GbkToUtf8(pipes.data()) : std::string("none")));
  if (!useSend && !processFail) console.Say("no channel sends or processes failures; running idle");
  TServiceManager manager;
  TStatusLine statusLine(ReadChannelPlan(config::DefaultIniPath()), steady_clock::now());
  // One status line now and then, start-up included (a start-up of many
  // workers lasts long enough for a run to be half done).
  const auto tickStatus = [&](steady_clock::time_point now) {
    console.Drain();
    for (const TStatusOutput& line : statusLine.Tick(
             {now, WallClock(), plugin.GetMMSZOLTSendCount(), plugin.GetSPMMSZOLTFailCount(), console.Seen()})) {
      console.Say(line.Text, line.Fault);
      if (!line.Fault) manager.Status(line.Text);
    }
  };
  // The start exports pause a second after each worker they make: they run
  // on a thread of their own so that a signal during start-up is acted on at
  // once (the stop exports may be called beside a start).
  {
    std::atomic<bool> startDone{false};
    std::thread starter([&] {
      if (useSend) plugin.StartMMSZOLTSendThread(&context);
      if (processFail && SignalCount.load() == 0) plugin.StartSPMMSZOLTReceiveThread(&context);
      startDone = true;
    });
    bool stopAsked = false;
    auto lastTick = steady_clock::now();
    while (!startDone) {
      std::this_thread::sleep_for(milliseconds(50));
      console.Drain();
      if (steady_clock::now() - lastTick >= seconds(5)) {
        lastTick = steady_clock::now();
        tickStatus(lastTick);
      }
      if (SignalCount.load() > 0 && !stopAsked) {
        console.Say("signal during start-up: asking the workers already started to stop; no more are started");
        plugin.StopMMSZOLTSendThread();
        plugin.EndSPMMSZOLTReceiveThread();
        stopAsked = true;
      }
    }
    starter.join();
    if (stopAsked) {  // a start that ended after the request may have made one more
      plugin.StopMMSZOLTSendThread();
      plugin.EndSPMMSZOLTReceiveThread();
    }
  }
  if (SignalCount.load() == 0) manager.Ready("running");

  const auto started = steady_clock::now();
  auto lastCounts = started;
  // The closing summary. The send count is of the messages the workers
  // processed: submitted to the gateway or handed back after a failed attempt.
  auto showCounts = [&] {
    console.Say("processed " + std::to_string(plugin.GetMMSZOLTSendCount()) +
                " (submitted or handed back), failure reports " + std::to_string(plugin.GetSPMMSZOLTFailCount()));
  };

  int hangUpsSeen = 0;
  while (SignalCount.load() == 0) {
    std::this_thread::sleep_for(milliseconds(100));
    console.Drain();
    manager.Alive();
    if (const int hangUps = HangUps.load(); hangUps != hangUpsSeen) {
      hangUpsSeen = hangUps;
      const bool reopened = ReopenLog(*context.LogSink);
      console.Say(reopened ? "SIGHUP: the log file was reopened" : "SIGHUP: the log file cannot be reopened",
                  !reopened);
    }
    const auto now = steady_clock::now();
    if (now - lastCounts >= seconds(1)) {
      lastCounts = now;
      tickStatus(now);
      if (options.Done && options.Done()) break;
    }
    if (options.ForSeconds > 0 && now - started >= duration<double>(options.ForSeconds)) break;
  }

  manager.Stopping();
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
      showCounts();
      const std::string still = console.Channels().Running();
      const std::string line = "stopped waiting after " + std::to_string(static_cast<int>(options.StopWait)) +
                               " s for " + (still.empty() ? std::string("the workers") : still) +
                               "; exiting without them (their messages are handed out again after the hold time)";
      console.Say(line, true);  // to the log file too
      std::_Exit(3);
    }
    std::this_thread::sleep_for(milliseconds(100));
    console.Drain();
    manager.Alive();
    if (SignalCount.load() >= 2) {
      // The batches are left unfinished: say what the service database keeps,
      // if it answers within a second (it may be cut off: the exit must not
      // wait on it). The asking thread ends with the process.
      auto held = std::make_shared<std::promise<std::string>>();
      std::future<std::string> answer = held->get_future();
      std::thread([held, &service] { held->set_value(HeldMessages(service)); }).detach();
      const std::string said = answer.wait_for(seconds(1)) == std::future_status::ready
                                   ? answer.get()
                                   : "the service database does not answer; the messages the workers hold stay held "
                                     "for its hold time, then any worker sends them";
      console.Say("second signal: exiting at once; " + said, true);
      std::fflush(stdout);
      std::_Exit(130);
    }
  }
  showCounts();
  plugin.FreeMMSZOLTSendThread();
  plugin.FreeSPMMSZOLTReceiveThread();
  plugin.Unload();
  console.Say("stopped");
  return 0;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What MMSZOLT.ini is before and after the dialog: OK writes it (even
// unchanged, with a new time), Cancel leaves it.
struct TFileState {
  bool Exists = false;
  std::filesystem::file_time_type Time;
  std::string Bytes;
  bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
  TFileState state;
  std::error_code error;
  const std::filesystem::path file(path);
  if (!std::filesystem::is_regular_file(file, error)) return state;
  state.Exists = true;
  state.Time = std::filesystem::last_write_time(file, error);
  state.Bytes = ReadWholeFile(file);
  return state;
}

// The log file's lines from offset on that carry one of the dialog's own
// failures ("设置ZOLT彩信接口出错: ", "保存通道配置出错: "), without their stamps.
std::vector<std::string> DialogFailures(const std::filesystem::path& log, std::uintmax_t offset) {
  std::string text = ReadWholeFile(log);
  text = offset <= text.size() ? text.substr(offset) : text;  // a rolled-over file from its start
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find("\r\n", start), text.size());
    const std::string line = text.substr(start, end - start);
    for (const char* marker : {"设置ZOLT彩信接口出错: ", "保存通道配置出错: "}) {
      const std::size_t at = line.find(marker);
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    start = end + 2;
  }
  return lines;
}

}  // namespace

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

  // Where the plug-in keeps its channels: beside this executable.
  const std::string ini = ExecutableDir() + platform::PathSeparator + "MMSZOLT.ini";
  const std::filesystem::path log = std::filesystem::path(sink.FileWriter.LogDir) / "SmsService.log";
  std::error_code error;
  const std::uintmax_t logSize = std::filesystem::exists(log, error) ? std::filesystem::file_size(log, error) : 0;
  const TFileState before = StateOf(ini);
  plugin.MMSZOLTSet(0, &context);
  console.Drain();
  plugin.Unload();

  if (StateOf(ini) != before) {
    console.Say("saved the channels to " + ini);
    return 0;
  }
  const std::vector<std::string> failures = DialogFailures(log, logSize);
  if (!failures.empty()) {
    for (const std::string& failure : failures) console.Say(ui::GbkToUtf8(failure), true);
    console.Say("the channels were not saved to " + ini, true);
    return 1;
  }
  console.Say("the dialog was closed without saving; " + ini + " is unchanged");
  return 0;
}

}  // namespace mmszolt::host

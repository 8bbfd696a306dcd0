// mmszolt-host: a command-line stand-in for the SMS platform's host program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo.h"
#include "init.h"
#include "run.h"
#include "servicefile.h"

namespace {

// Turns one command line into one call to a host function, whose result becomes the exit code.
// Main picks a branch by the command word and takes the options it knows out of a TArgs, which
// removes each one as it is read. What remains then comes back from Rest, so a branch has to take
// all its options before it calls Rest. Bad input is thrown as TUsageError from wherever it is
// noticed, and main alone turns exceptions into messages and exit codes.
const char* const Usage =
    "usage:\n"
    "  mmszolt-host run --service \"<connection string>\" [--log-dir DIR] [--user NAME]\n"
    "                   [--package-set TEXT] [--for SECONDS] [--stop-wait SECONDS] [--status [ADDR:]PORT]\n"
    "                   [--gui]\n"
    "  mmszolt-host run --service-file FILE ...   (the string in a file only its owner reads)\n"
    "  mmszolt-host run ...                       (the string in $MMSZOLT_SERVICE)\n"
    "  mmszolt-host config [--log-dir DIR]\n"
    "  mmszolt-host demo [DIR]\n"
    "  mmszolt-host init-service --db \"<connection string>\"   (loads sql/<dialect>/service.sql)\n"
    "  mmszolt-host init-gateway --db \"<connection string>\"   (loads sql/<dialect>/gateway.sql)\n"
    "  mmszolt-host init-channel --channel N --gateway \"<connection string>\" [--name NAME]\n"
    "                   [--send-workers N] [--no-failure-reports]   (MMSZOLT.ini without the dialog)\n"
    "  mmszolt-host send-test --service \"<connection string>\" --channel N [--picture FILE]\n"
    "                   [--sound FILE] [--text TEXT] [--mobile NUMBER] [--carrier 0|1|2] [--wait SECONDS]\n"
    "  mmszolt-host --version | --help\n"
    "run: starts the channels of MMSZOLT.ini (beside the executable) and runs until SIGINT/SIGTERM\n"
    "  (or --for SECONDS); --status serves the status page, /metrics and /status on that address\n"
    "  (loopback unless an address is given), as [Status] Listen=ADDR:PORT in MMSZOLT.ini does;\n"
    "  --gui lets the plug-in show its message boxes (otherwise they go to the terminal and the log).\n"
    "  The service connection string may come from --service-file (a file only its owner may read)\n"
    "  or MMSZOLT_SERVICE instead of --service, which every user sees in ps.\n"
    "  --stop-wait: after a stop request, the longest wait for the workers (default 40, 0 for ever).\n"
    "  SIGHUP reopens the log file. Exit codes: 0 stopped, 1 error, 2 version check failed,\n"
    "  3 stopped without workers still running after --stop-wait, 64 usage, 130 second signal.\n"
    "connection strings: Provider=SQLite;Data Source=FILE\n"
    "                    Provider=PostgreSQL;Host=H;Port=P;Database=D;User ID=U;Password=W\n";

// A type of its own so that main can tell a mistyped command line (usage text, exit 64) from a
// failure at work (message only, exit 1).
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name VALUE pairs after the command word.
class TArgs {
 public:
  // The caller ensures argc >= first: Main checks argc before it passes 2, which skips the program
  // name and the command word. With argc 2 the list is simply empty.
  TArgs(int argc, char** argv, int first) : Items(argv + first, argv + argc) {}

  // Removes the first match and its value, or returns fallback when the name is absent. With the
  // default fallback a caller cannot tell an absent option from one given an empty value. A second
  // use of the same option stays in Items, so Rest rejects it as unknown.
  std::string Take(const std::string& name, const std::string& fallback = {}) {
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (Items[i] != name) continue;
      if (i + 1 >= Items.size()) throw TUsageError(name + " needs a value");
      std::string value = Items[i + 1];
      // The value is copied out first because the erase destroys it. The range is half open: for i
      // = 3 it removes items 3 and 4, and the check above guarantees that item 4 exists.
      Items.erase(Items.begin() + static_cast<long>(i), Items.begin() + static_cast<long>(i) + 2);
      return value;
    }
    return fallback;
  }

  // A flag without a value; taken out when present.
  bool Flag(const std::string& name) {
    const auto found = std::find(Items.begin(), Items.end(), name);
    if (found == Items.end()) return false;
    Items.erase(found);
    return true;
  }

  // Both the check for unknown options and the source of positional arguments. Only a leading "--"
  // counts as an option, so "-x" is returned as a plain argument, which most commands then refuse
  // as a further one.
  std::vector<std::string> Rest() {
    for (const auto& item : Items) {
      if (item.rfind("--", 0) == 0) throw TUsageError("unknown option " + item);
    }
    return Items;
  }

 private:
  std::vector<std::string> Items;
};

// The whole text must be a number: "1.5" passes, while "5s" leaves end at the "s" and is refused.
// With zero set, 0 is accepted as well.
double ParseSeconds(const std::string& text, const char* option, bool zero) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, since strtod then leaves end on the terminator as if all had
  // been read. The negated comparison also refuses "nan", for which every comparison is false.
  if (text.empty() || *end != '\0' || !(value > 0 || (zero && value == 0)))
    throw TUsageError(std::string(option) +
                      (zero ? " needs a number of seconds" : " needs a positive number of seconds"));
  return value;
}

// Base 10 only, both bounds included. An option that was not given arrives as empty text and is
// refused, which is what makes --channel mandatory. The bounds must fit an int, because the result
// is cast to one.
int ParseInteger(const std::string& text, const std::string& name, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high)
    throw TUsageError(name + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int>(value);
}

int Main(int argc, char** argv) {
  if (argc < 2) throw TUsageError("a command is needed");
  const std::string command = argv[1];
  // Answered before any option is looked at. The empty path selects the default plug-in; one that
  // cannot be loaded is named in the text and the exit code is still 0.
  if (command == "--version" || command == "version") {
    std::fputs(mmszolt::host::VersionLines({}).c_str(), stdout);
    return 0;
  }
  TArgs args(argc, argv, 2);
  // Tested ahead of the command, so "run --help" prints the usage without complaining about a
  // missing service.
  if (args.Flag("--help") || args.Flag("-h")) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (command == "run") {
    mmszolt::host::TRunOptions options;
    options.Service = args.Take("--service");
    const std::string serviceFile = args.Take("--service-file");
    options.LogDir = args.Take("--log-dir");
    // The preset value serves as fallback, so leaving out --user keeps the default of TRunOptions.
    options.User = args.Take("--user", options.User);
    options.PackageSet = args.Take("--package-set");
    options.Status = args.Take("--status");
    options.Gui = args.Flag("--gui");
    const std::string seconds = args.Take("--for");
    if (!seconds.empty()) options.ForSeconds = ParseSeconds(seconds, "--for", false);
    const std::string stopWait = args.Take("--stop-wait");
    // Zero is allowed here, unlike for --for, because the stop loop in Run takes a StopWait of 0
    // as no limit.
    if (!stopWait.empty()) options.StopWait = ParseSeconds(stopWait, "--stop-wait", true);
    // The demo's own run of this host: it ends once the demo world is done.
    const std::string demoWorld = args.Take("--demo-world");
    // Run polls Done about once a second and begins its normal stop when it returns true.
    if (!demoWorld.empty()) options.Done = mmszolt::host::DemoDone(demoWorld);
    if (!args.Rest().empty()) throw TUsageError("run takes no further arguments");
    // Has to come before the file is read, which fills Service and would hide that both were
    // given.
    if (!options.Service.empty() && !serviceFile.empty()) throw TUsageError("give --service or --service-file");
    if (!serviceFile.empty()) options.Service = mmszolt::host::ReadServiceFile(serviceFile);
    if (options.Service.empty()) {
      const char* fromEnvironment = std::getenv(mmszolt::host::ServiceVariable);
      // getenv returns null for an unset variable, and a std::string must not be assigned from
      // null.
      if (fromEnvironment != nullptr) options.Service = fromEnvironment;
    } else if (serviceFile.empty() && mmszolt::host::CarriesPassword(options.Service)) {
      // Reached only for a string given by --service: the environment is handled in the branch
      // above, and a service file is excluded by the condition. The run goes on after the warning.
      std::fprintf(stderr,
                   "mmszolt-host: warning: the password in --service can be read by every user of this machine "
                   "(ps, /proc); give the connection string with --service-file FILE (chmod 600) or in %s\n",
                   mmszolt::host::ServiceVariable);
    }
    if (options.Service.empty()) throw TUsageError("run needs --service, --service-file or MMSZOLT_SERVICE");
    // From here on Ctrl+C is only counted and Run acts on the count. Installing the handlers last
    // leaves the default behaviour in place while the arguments are checked.
    mmszolt::host::InstallSignalHandlers();
    return mmszolt::host::Run(options);
  }
  if (command == "init-service" || command == "init-gateway") {
    const std::string connStr = args.Take("--db");
    if (!args.Rest().empty()) throw TUsageError(command + " takes no further arguments");
    if (connStr.empty()) throw TUsageError(command + " needs --db");
    // Drops the five characters of "init-", leaving "service" or "gateway".
    return mmszolt::host::InitDatabase(command.substr(5), connStr);
  }
  if (command == "init-channel") {
    mmszolt::host::TChannelSetting setting;
    setting.PipeNO = ParseInteger(args.Take("--channel"), "--channel", 0, 2147483647);
    setting.Name = args.Take("--name");
    setting.Gateway = args.Take("--gateway");
    // The default goes through the same parser as a given value. 0 is within the range.
    setting.SendWorkers = ParseInteger(args.Take("--send-workers", "2"), "--send-workers", 0, 64);
    setting.Report = !args.Flag("--no-failure-reports");
    if (!args.Rest().empty()) throw TUsageError("init-channel takes no further arguments");
    if (setting.Gateway.empty()) throw TUsageError("init-channel needs --gateway");
    return mmszolt::host::InitChannel(setting);
  }
  if (command == "send-test") {
    mmszolt::host::TTestMessage message;
    const char* fromEnvironment = std::getenv("MMSZOLT_SERVICE");
    message.Service = args.Take("--service", fromEnvironment != nullptr ? fromEnvironment : "");
    message.Channel = ParseInteger(args.Take("--channel"), "--channel", 0, 2147483647);
    message.Picture = args.Take("--picture");
    message.Sound = args.Take("--sound");
    message.Text = args.Take("--text", message.Text);
    message.Mobile = args.Take("--mobile", message.Mobile);
    message.Carrier = ParseInteger(args.Take("--carrier", "0"), "--carrier", 0, 2);
    const std::string wait = args.Take("--wait");
    if (!wait.empty()) message.WaitSeconds = ParseSeconds(wait, "--wait", false);
    if (!args.Rest().empty()) throw TUsageError("send-test takes no further arguments");
    if (message.Service.empty()) throw TUsageError("send-test needs --service (or MMSZOLT_SERVICE)");
    // An empty path means the option was not given. A missing file is a runtime_error, so it ends
    // with exit code 1 and without the usage text.
    for (const std::string* file : {&message.Picture, &message.Sound})
      if (!file->empty() && !std::filesystem::is_regular_file(*file))
        throw std::runtime_error("no such file: " + *file);
    return mmszolt::host::SendTest(message);
  }
  if (command == "config") {
    const std::string logDir = args.Take("--log-dir");
    if (!args.Rest().empty()) throw TUsageError("config takes no further arguments");
    return mmszolt::host::Configure({}, logDir);
  }
  if (command == "demo") {
    // No option is taken first, so anything starting with "--" is refused here.
    const auto rest = args.Rest();
    if (rest.size() > 1) throw TUsageError("demo takes at most one directory");
    mmszolt::host::InstallSignalHandlers();
    return mmszolt::host::Demo(rest.empty() ? std::string() : rest[0]);
  }
  // Needed besides the flag test above, because args starts after the command word and never
  // contains it.
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  throw TUsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Exit codes 3 and 130 do not pass through here: the run ends the process itself with _Exit.
    // The handler for TUsageError must stay first, as the std::exception one would catch it too.
    return Main(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "mmszolt-host: %s\n%s", e.what(), Usage);
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mmszolt-host: %s\n", e.what());
    return 1;
  }
}

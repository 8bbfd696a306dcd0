// mmszolt-host: a command-line stand-in for the SMS platform's host program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo.h"
#include "run.h"

namespace {

const char* const Usage =
    "usage:\n"
    "  mmszolt-host run --service \"<connection string>\" [--log-dir DIR] [--user NAME]\n"
    "                   [--package-set TEXT] [--for SECONDS] [--stop-wait SECONDS]\n"
    "  mmszolt-host config [--log-dir DIR]\n"
    "  mmszolt-host demo [DIR]\n"
    "connection strings: Provider=SQLite;Data Source=FILE\n"
    "                    Provider=PostgreSQL;Host=H;Port=P;Database=D;User ID=U;Password=W\n";

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name VALUE pairs after the command word.
class TArgs {
 public:
  TArgs(int argc, char** argv, int first) : Items(argv + first, argv + argc) {}

  std::string Take(const std::string& name, const std::string& fallback = {}) {
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (Items[i] != name) continue;
      if (i + 1 >= Items.size()) throw TUsageError(name + " needs a value");
      std::string value = Items[i + 1];
      Items.erase(Items.begin() + static_cast<long>(i), Items.begin() + static_cast<long>(i) + 2);
      return value;
    }
    return fallback;
  }

  std::vector<std::string> Rest() {
    for (const auto& item : Items) {
      if (item.rfind("--", 0) == 0) throw TUsageError("unknown option " + item);
    }
    return Items;
  }

 private:
  std::vector<std::string> Items;
};

double ParseSeconds(const std::string& text, const char* option, bool zero) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value > 0 || (zero && value == 0)))
    throw TUsageError(std::string(option) +
                      (zero ? " needs a number of seconds" : " needs a positive number of seconds"));
  return value;
}

int Main(int argc, char** argv) {
  if (argc < 2) throw TUsageError("a command is needed");
  const std::string command = argv[1];
  TArgs args(argc, argv, 2);
  if (command == "run") {
    mmszolt::host::TRunOptions options;
    options.Service = args.Take("--service");
    options.LogDir = args.Take("--log-dir");
    options.User = args.Take("--user", options.User);
    options.PackageSet = args.Take("--package-set");
    const std::string seconds = args.Take("--for");
    if (!seconds.empty()) options.ForSeconds = ParseSeconds(seconds, "--for", false);
    const std::string stopWait = args.Take("--stop-wait");
    if (!stopWait.empty()) options.StopWait = ParseSeconds(stopWait, "--stop-wait", true);
    // The demo's own run of this host: it ends once the demo world is done.
    const std::string demoWorld = args.Take("--demo-world");
    if (!demoWorld.empty()) options.Done = mmszolt::host::DemoDone(demoWorld);
    if (!args.Rest().empty()) throw TUsageError("run takes no further arguments");
    if (options.Service.empty()) throw TUsageError("run needs --service");
    mmszolt::host::InstallSignalHandlers();
    return mmszolt::host::Run(options);
  }
  if (command == "config") {
    const std::string logDir = args.Take("--log-dir");
    if (!args.Rest().empty()) throw TUsageError("config takes no further arguments");
    return mmszolt::host::Configure({}, logDir);
  }
  if (command == "demo") {
    const auto rest = args.Rest();
    if (rest.size() > 1) throw TUsageError("demo takes at most one directory");
    mmszolt::host::InstallSignalHandlers();
    return mmszolt::host::Demo(rest.empty() ? std::string() : rest[0]);
  }
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  throw TUsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "mmszolt-host: %s\n%s", e.what(), Usage);
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mmszolt-host: %s\n", e.what());
    return 1;
  }
}

// A tiny stand-in host for the plug-in tests. It loads SPMMSZOLT.so from its own
// directory (or from --plugin=<path>), so that the module reads the MMSZOLT.ini
// beside this executable, and runs each argument as one export call, printing
// one line per call:
//   pipe[:N]      GetMMSZOLTPipe with first argument N (0)  -> "pipe:<text>"
//   usesend       MMSZOLTUseSend                            -> "usesend:0|1"
//   processfail   MMSZOLTProcessFail                        -> "processfail:0|1"
//   version       GetMMSZOLTVersion                         -> "version:<text>"
//   rmini         removes the MMSZOLT.ini beside this program   -> "rmini"
// Exit status 2 for an unknown command, 3 for a missing export.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_loader.h"

namespace {

std::string OwnDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

template <typename Fn>
Fn Need(Fn fn, const char* name) {
  if (fn == nullptr) {
    std::printf("missing:%s\n", name);
    std::exit(3);
  }
  return fn;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> commands(argv + 1, argv + argc);
  std::string plugin = OwnDirectory() + "/SPMMSZOLT.so";
  if (!commands.empty() && commands.front().rfind("--plugin=", 0) == 0) {
    plugin = commands.front().substr(9);
    commands.erase(commands.begin());
  }
  try {
    mmszolt::testplugin::TPluginLoader module(plugin);
    for (const std::string& command : commands) {
      if (command == "pipe" || command.rfind("pipe:", 0) == 0) {
        const std::int32_t first = command == "pipe" ? 0 : std::atoi(command.c_str() + 5);
        std::vector<char> buffer(1 << 16, 'x');  // a text without its NUL would show as x's
        Need(module.GetMMSZOLTPipe, "GetMMSZOLTPipe")(first, buffer.data());
        std::printf("pipe:%s\n", buffer.data());
      } else if (command == "usesend") {
        std::printf("usesend:%d\n", Need(module.MMSZOLTUseSend, "MMSZOLTUseSend")() ? 1 : 0);
      } else if (command == "processfail") {
        std::printf("processfail:%d\n", Need(module.MMSZOLTProcessFail, "MMSZOLTProcessFail")() ? 1 : 0);
      } else if (command == "rmini") {
        std::remove((OwnDirectory() + "/MMSZOLT.ini").c_str());
        std::printf("rmini\n");
      } else if (command == "version") {
        std::vector<char> buffer(256, '\0');
        Need(module.GetMMSZOLTVersion, "GetMMSZOLTVersion")(buffer.data());
        std::printf("version:%s\n", buffer.data());
      } else {
        std::printf("unknown:%s\n", command.c_str());
        return 2;
      }
    }
  } catch (const std::exception& e) {
    std::printf("error:%s\n", e.what());
    return 1;
  }
  return 0;
}

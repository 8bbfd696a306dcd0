// A minimal host for the GUI tests: loads the plug-in given as the first
// argument, calls MMSZOLTSet once with a host context whose log sink writes
// log/SmsService.log beside this executable, and unloads it. The test copies
// this program into its own directory, so that the plug-in finds MMSZOLT.ini
// and zqico.ico there.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mmszolt/exports.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SPMMSZOLT.so\n", argv[0]);
    return 2;
  }
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) return 2;
  exe.resize(static_cast<std::size_t>(n));

  mmszolt::TLogSink sink;
  sink.FileWriter.LogDir = exe.substr(0, exe.rfind('/')) + "/log";
  sink.FileWriter.KeepCurrentName = true;
  sink.FileWriter.MaxLines = 100000;
  sink.FileWriter.RollOver();

  void* plugin = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 3;
  }
  auto set = reinterpret_cast<mmszolt::exports::SetFn>(::dlsym(plugin, "MMSZOLTSet"));
  if (set == nullptr) {
    std::fprintf(stderr, "MMSZOLTSet is not exported\n");
    return 3;
  }
  mmszolt::TUserRecord user;
  mmszolt::TdmCall dm;
  mmszolt::THostContext host;
  host.User = &user;
  host.dmCall = &dm;
  host.LogSink = &sink;
  set(0, &host);
  ::dlclose(plugin);
  return 0;
}

// Runs the probe host in a directory of its own, beside a copy of the built
// SPMMSZOLT.so and an MMSZOLT.ini the test writes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/files.h"

namespace mmszolt::testplugin {

struct TProbeResult {
  int Status = -1;
  std::string Output;
};

class TProbeDir {
 public:
  // Copies the probe and the module into a fresh directory.
  TProbeDir() {
    namespace fs = std::filesystem;
    fs::copy_file(MMSZOLT_PROBE_PATH, Host());
    fs::copy_file(MMSZOLT_PLUGIN_PATH, Dir.File("SPMMSZOLT.so"));
  }

  std::string Host() const { return Dir.File("mmszolt-plugin-probe"); }
  std::string File(const std::string& name) const { return Dir.File(name); }
  void WriteIni(const std::string& bytes) const { test::WriteBytes(File("MMSZOLT.ini"), bytes); }

  // Runs the probe with the given arguments (no quoting needed for plain words).
  TProbeResult Run(const std::string& arguments) const {
    TProbeResult result;
    const std::string command = "'" + Host() + "' " + arguments;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) result.Output.append(buffer, n);
    const int status = ::pclose(pipe.release());
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  test::TTempDir Dir;
};

}  // namespace mmszolt::testplugin

// The built mmszolt-host run as a user would: a copy of it beside a copy of
// the plug-in in a directory of its own, its output in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/testdb.h"

namespace mmszolt::e2e {

// One run of the host program with its output in a file; killed if still
// running when the object goes.
class THostProcess {
 public:
  THostProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::filesystem::path& output) {
    Pid = ::fork();
    if (Pid == 0) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~THostProcess() {
    if (Pid > 0 && !Exited) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;
  bool Running() {
    if (Exited) return false;
    if (::waitpid(Pid, &Status, WNOHANG) == Pid) Exited = true;
    return !Exited;
  }
  // The exit code; -signal when killed.
  int Wait() {
    if (!Exited) ::waitpid(Pid, &Status, 0);
    Exited = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
  }
  void Signal(int sig) { ::kill(Pid, sig); }

 private:
  pid_t Pid = -1;
  int Status = 0;
  bool Exited = false;
};

// The build directory (MMSZOLT_BUILD_DIR, which ctest sets).
inline std::filesystem::path BuildDir() {
  const char* dir = std::getenv("MMSZOLT_BUILD_DIR");
  if (dir == nullptr) throw std::runtime_error("MMSZOLT_BUILD_DIR is not set: run the test through ctest");
  return dir;
}

// A directory (name under tmp) holding a copy of the host and the plug-in, as installed.
inline std::filesystem::path InstallHost(const test::TTempDir& tmp, bool withPlugin = true,
                                         const std::string& name = "bin") {
  const std::filesystem::path build = BuildDir();
  const std::filesystem::path dir = std::filesystem::path(tmp.Path()) / name;
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(build / "mmszolt-host", dir / "mmszolt-host");
  if (withPlugin) std::filesystem::copy_file(build / "SPMMSZOLT.so", dir / "SPMMSZOLT.so");
  return dir;
}

}  // namespace mmszolt::e2e

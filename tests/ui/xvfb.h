// Test helpers for windows: a private Xvfb server on a display number it picks
// itself, running a command with its output, waiting for a condition.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mmszolt::test {

// Waits until the condition holds, polling; false when the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Runs a shell command; returns its standard output (and the exit status).
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 512> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), n);
  const int rc = pclose(pipe.release());
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A private X server. Xvfb chooses a free display number itself (-displayfd),
// so tests running in parallel never collide. DISPLAY is set for this process
// while the server lives.
class TXvfb {
 public:
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                     "1024x768x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&Pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start Xvfb");
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
      Stop();
      throw std::runtime_error("Xvfb did not report a display");
    }
    DisplayName = ":" + number;
    setenv("DISPLAY", DisplayName.c_str(), 1);
  }
  ~TXvfb() {
    unsetenv("DISPLAY");
    Stop();
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  const std::string& Name() const { return DisplayName; }

  // Saves the whole screen as a PNG (imagemagick's import).
  void Screenshot(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    RunCommand("import -display " + DisplayName + " -window root '" + file.string() + "' 2>&1");
  }

 private:
  void Stop() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }

  pid_t Pid = -1;
  std::string DisplayName;
};

// Where screenshots go: under the build directory.
inline std::filesystem::path ScreenshotDir() {
  const char* build = std::getenv("MMSZOLT_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "screenshots";
}

}  // namespace mmszolt::test

// The host's main job: load the plug-in, check its version, start the channels,
// show the log and the counts, and stop cleanly on a signal.
#pragma once

#include <functional>
#include <string>

namespace mmszolt::host {

struct TRunOptions {
  std::string Service;  // connection string of the service database
  std::string LogDir;   // empty: Log/ beside the executable
  std::string User = "admin";
  std::string PackageSet;  // package-set selector
  double ForSeconds = 0;   // > 0: stop by itself after that long
  std::string PluginPath;  // empty: SPMMSZOLT.so beside the executable
  bool Gui = false;        // let the plug-in show message boxes (otherwise they go to the terminal and the log)
  std::string Status;      // ADDR:PORT (or PORT) for the plug-in's status page; empty: as MMSZOLT.ini says
  // After a stop request, the longest wait for the workers: one still running
  // then is named and left behind (exit code 3). 0 waits for ever. Above
  // the network bound of the database connections (30 s), so that a worker
  // cut off inside a call has had its chance to see it.
  double StopWait = 40;
  // Asked once a second while running; true stops the run as a signal would.
  std::function<bool()> Done;
};

// Exit codes: 0 clean stop, 1 an error (printed as one line, and logged when
// the log file could be opened), 2 failed version check, 3 stopped without
// the workers still running after StopWait, 130 a second signal while waiting
// for the workers.
int Run(const TRunOptions& options);

// "mmszolt-host <version>" and the plug-in's version beside it, or why it has none.
std::string VersionLines(const std::string& pluginPath);

// Opens the configuration dialog through the plug-in.
int Configure(const std::string& pluginPath, const std::string& logDir);

// Installs the SIGINT/SIGTERM handlers: the first signal asks the run to stop,
// a second one ends the process at once with code 130.
void InstallSignalHandlers();
// Whether a signal asked this process to stop.
bool StopRequested();

}  // namespace mmszolt::host

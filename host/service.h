// What the host does for the system around it: systemd's notifications
// (ready, status, stopping, the watchdog), the log file reopened after a
// rotation, and what a hurried exit leaves held in the service database.
#pragma once

#include <string>

#include "db/db.h"
#include "mmszolt/logsink.h"

namespace mmszolt::host {

// sd_notify where the host was built with libsystemd and runs under a unit
// of Type=notify; nothing otherwise.
class TServiceManager {
 public:
  TServiceManager();
  void Ready(const std::string& status);
  void Status(const std::string& status);
  void Stopping();
  // A ping when the unit has a watchdog, at most once a second.
  void Alive();

 private:
  bool Watchdog = false;
  long long LastPing = 0;  // steady milliseconds
};

// Closes the live log file and opens it again by its name: after logrotate
// has renamed it, the next lines go to a new file. False (and the writer's
// OpenFailed set) when it cannot be opened.
bool ReopenLog(TLogSink& sink);

// One line on the messages that the workers of this machine (by the address
// the workers give the service database) hold now, and until when the
// service database keeps them held; asked on the host's own connection.
std::string HeldMessages(db::Connection& service);

}  // namespace mmszolt::host

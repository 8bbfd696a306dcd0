// The operator's first steps: a service or gateway database made from the
// shipped schema, and one test message put in the queue and followed until
// it is archived or handed back.
#pragma once

#include <string>

namespace mmszolt::host {

// Loads sql/<dialect>/<kind>.sql (kind "service" or "gateway") into the
// database the connection string names; a SQLite file that does not exist is
// made. Returns the exit code.
int InitDatabase(const std::string& kind, const std::string& connStr);

// A channel added to (or replaced in) MMSZOLT.ini beside the executable, as
// the dialog would save it, for a machine without a display.
struct TChannelSetting {
  int PipeNO = 1;
  std::string Name;     // UTF-8
  std::string Gateway;  // connection string of the gateway database
  int SendWorkers = 2;
  bool Report = true;
};
int InitChannel(const TChannelSetting& setting);

struct TTestMessage {
  std::string Service;  // connection string of the service database
  int Channel = 1;
  int Carrier = 0;  // 0 mobile, 1 unicom, 2 telecom
  std::string Mobile = "13800000000";
  std::string Text = "mmszolt-host send-test";  // UTF-8
  std::string Picture;                          // file paths; empty none
  std::string Sound;
  double WaitSeconds = 120;
};

// Queues the message and waits until the service database archives it or
// has it handed back, printing where it went. 0 archived as submitted, 1 an
// error, 3 handed back or given up, 4 still queued when the wait ran out.
int SendTest(const TTestMessage& message);

}  // namespace mmszolt::host

// The floor of bench_send: what a minimal program over a backend's C API
// (libpq, the ODBC C API, sqlite3) does for the messages the workers send,
// each statement prepared once per connection. Each backend's floor is a file
// of its own (floor_pg.cpp, floor_odbc.cpp, floor_sqlite.cpp), which also
// fills a run's pending messages and counts its archived ones over the same
// API, so that floor and workers are filled and counted alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/testdb.h"

namespace mmszolt::sendbench {

// One floor thread's statements, each prepared once on its own connection pair.
class TFloor {
 public:
  virtual ~TFloor() = default;
  // Up to Batch messages handed out to this thread: serial and mobile.
  virtual std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) = 0;
  virtual std::string SendSerial() = 0;
  virtual void Upload(const std::string& bytes) = 0;  // and its serial read back
  virtual void List(const std::string& sendSerial, const std::string& document) = 0;
  virtual void Send(const std::string& sendSerial, const std::string& mobile) = 0;
  virtual void Archive(const std::string& serial, const std::string& sendSerial) = 0;
  // The pipelined floor's steps, where the backend can send several
  // statements before the first answer (PostgreSQL): a frame's two uploads
  // in one wait, and a message's archive with the next message's send
  // serial in one wait. Elsewhere one after the other.
  virtual void UploadBoth(const std::string& picture, const std::string& sound) {
    Upload(picture);
    Upload(sound);
  }
  virtual std::string ArchiveAndSerial(const std::string& serial, const std::string& sendSerial) {
    Archive(serial, sendSerial);
    return SendSerial();
  }
};

// Archived messages, counted over one connection kept open for the run: the
// same way for the floor and for the workers.
class TCounter {
 public:
  virtual ~TCounter() = default;
  virtual std::int64_t Archived() = 0;
  // Of them, those archived as submitted (c_spstatus '0').
  virtual std::int64_t Submitted() = 0;
};

bool IsOdbc(const test::TTestWorld& world);
bool IsPg(const test::TTestWorld& world);

// The backend's floor for one thread, a counter, and count pending messages
// of the content in the service database; by the world's backend.
std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world);
std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world);
void Fill(const test::TTestWorld& world, int count, const std::string& content);

// ---- what the backends' files share

// The columns a pending message fills in t_mms_send.
inline constexpr const char* FillColumns =
    "insert into t_mms_send (l_childpipe, l_carrier, l_state, c_taskcode, c_mobile, c_subject, c_priority, "
    "c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent) ";

// The values the worker binds for a message of the bench (see
// TGatewaySubmission and TMMSZOLTSendThread), by parameter name.
std::string ListValue(const std::string& name, const std::string& sendSerial, const std::string& document);
std::string SendValue(const std::string& name, const std::string& sendSerial, const std::string& mobile);
extern const std::vector<std::string> ArchiveNames;
std::vector<std::string> ArchiveValues(const std::string& serial, const std::string& sendSerial);

// :name to $n outside quotes ("::" stays); names gets the name of each $n.
std::string Dollars(const std::string& text, std::vector<std::string>& names);

namespace pg {
std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world);
std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world);
void Fill(const test::TTestWorld& world, int count, const std::string& content);
}  // namespace pg

namespace odbc {
std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world);
std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world);
void Fill(const test::TTestWorld& world, int count, const std::string& content);
}  // namespace odbc

namespace sqlite {
std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world);
std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world);
void Fill(const test::TTestWorld& world, int count, const std::string& content);
}  // namespace sqlite

}  // namespace mmszolt::sendbench

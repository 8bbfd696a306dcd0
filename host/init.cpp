/*
 * Carries out three separate setup steps, each reporting on stdout and returning an exit code,
 * with errors thrown as exceptions. They share no state in memory: what one leaves for the next
 * lies in the databases and the ini file. A schema must be loaded before a test message can be
 * inserted, and the message only moves on when a host process works the channel. The test itself
 * sends nothing; it inserts a row and then polls the service database to see what became of it.
 */
#include "init.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/config.h"
#include "db/db.h"
#include "mmszolt/pluginlib.h"
#include "ui/ui.h"

#ifndef MMSZOLT_SOURCE_DIR
// Without a path from the build, the fallback sql folder is looked for under the current
// directory.
#define MMSZOLT_SOURCE_DIR "."
#endif

namespace mmszolt::host {

namespace fs = std::filesystem;

namespace {

// sql/ beside the executable (the build copies it there), else the sources'.
fs::path SqlDir() {
  // The test is for the sqlite folder inside, so a sql directory without the dialect folders isn't
  // taken for the shipped one.
  const std::string beside = ExecutableDir() + "/sql";
  return fs::exists(fs::path(beside) / "sqlite") ? fs::path(beside) : fs::path(MMSZOLT_SOURCE_DIR) / "sql";
}

// Binary mode hands the script over byte for byte. A file that can't be opened throws, so a
// missing script isn't run as an empty one.
std::string ReadSql(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names must match the folders under sql/, since the script path is built from them.
const char* DialectFolder(db::Dialect dialect) {
  switch (dialect) {
    case db::Dialect::SQLite:
      return "sqlite";
    case db::Dialect::PostgreSQL:
      return "postgresql";
    case db::Dialect::Oracle:
      return "oracle";
  }
  return "sqlite";
}

}  // namespace

// The dialect is asked for before the connection is opened, which leaves room to create a SQLite
// file first and to turn Oracle away without connecting.
int InitDatabase(const std::string& kind, const std::string& connStr) {
  db::Connection conn(connStr);
  const db::Dialect dialect = conn.GetDialect();
  if (dialect == db::Dialect::SQLite) {
    // The layer never makes a database file; a new one starts empty here.
    const std::string file = db::ConnectionString(connStr).Get("Data Source");
    // Only an absent file is created: opening an existing one this way would cut it to nothing and
    // lose its data.
    if (!file.empty() && !fs::exists(file)) std::ofstream(file, std::ios::binary).flush();
  }
  const fs::path script = SqlDir() / DialectFolder(dialect) / (kind + ".sql");
  if (dialect == db::Dialect::Oracle)
    throw std::runtime_error("the Oracle dialect's schema (" + script.string() +
                             ") is loaded with the database's own client (SQL*Plus; scripts/mariadb shows MariaDB's)");
  conn.Open();
  // The error is thrown again with the script and the target named, the password removed from the
  // connection string.
  try {
    conn.RunScript(ReadSql(script));
  } catch (const std::exception& e) {
    throw std::runtime_error("loading " + script.string() + " into " + db::WithoutPassword(connStr) +
                             " failed (does it hold the schema already?): " + e.what());
  }
  std::printf("%s database made from %s: %s\n", kind.c_str(), script.string().c_str(),
              db::WithoutPassword(connStr).c_str());
  return 0;
}

// The channel is looked up by its number, so running this twice with the same number updates one
// entry instead of adding a second.
int InitChannel(const TChannelSetting& setting) {
  config::TMMSZOLTConfig ini(config::DefaultIniPath());
  // A problem in loading stops here, before Save could write an incompletely read configuration
  // over the file.
  const std::string problem = ini.TakeLoadProblem();
  if (!problem.empty()) throw std::runtime_error(ui::GbkToUtf8(problem));
  config::TMMSZOLTSetItem* pipe = ini.Pipes.FindByPipeNO(setting.PipeNO);
  const bool added = pipe == nullptr;
  if (added) pipe = ini.Pipes.Add();
  pipe->PipeNO = setting.PipeNO;
  // Names go into the configuration as GBK. An empty name for number 3 becomes "channel 3".
  pipe->PipeName = ui::Utf8ToGbk(setting.Name.empty() ? "channel " + std::to_string(setting.PipeNO) : setting.Name);
  pipe->ConnStr = setting.Gateway;
  // Zero workers saves the channel with sending switched off.
  pipe->UseSend = setting.SendWorkers > 0;
  pipe->SendThreadCnt = setting.SendWorkers;
  pipe->ProcessFail = setting.Report;
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
  // Starting values for a new channel only; a replaced one keeps what was set for it before.
  if (added) {
    pipe->ScanSendSep = 2;
    pipe->QueueLength = 50000;
    pipe->FetchCnt = 50;
    pipe->ValidDay = 3;
  }
  ini.Save();
  std::printf("%s channel %d in %s: gateway %s, %d send worker(s), failure reports %s\n", added ? "added" : "replaced",
              setting.PipeNO, config::DefaultIniPath().c_str(), db::WithoutPassword(setting.Gateway).c_str(),
              setting.SendWorkers, setting.Report ? "on" : "off");
  return 0;
}

// Inserts the message, learns its serial number, then follows that number through the archive and
// queue tables until one of them settles the exit code or the wait runs out.
int SendTest(const TTestMessage& message) {
  using namespace std::chrono;
  db::Connection service(message.Service);
  service.Open();
  const db::Dialect dialect = service.GetDialect();
  // The content in the channel's frame markup, GBK as the platform stores it.
  const std::string content = "\r$framesep$\r$framedur:10$\r$frameimage:" + message.Picture +
                              "$\r$framesound:" + message.Sound + "$\r" + ui::Utf8ToGbk(message.Text);
  db::Query query(service);
  std::int64_t serial = 0;
  const std::string columns =
      "t_mms_send (%sl_childpipe, l_carrier, l_state, c_taskcode, c_mobile, c_subject, c_priority, "
      "l_limmittimebegin, l_limmittimeend, b_mmscontent) values (%s:pipe, :carrier, 0, 'SENDTEST', :mobile, "
      "'mmszolt-host send-test', '1', 0, 24, :content)";
  // Fills the two placeholders in order, column name first, then its value. For Oracle the lists
  // begin "l_serialno, " and ":serial, "; for the others both become empty and the database
  // assigns the number.
  const auto text = [&columns](const char* key, const char* value) {
    std::string sql = "insert into " + columns;
    sql.replace(sql.find("%s"), 2, key);
    sql.replace(sql.find("%s"), 2, value);
    return sql;
  };
  // Oracle's number is drawn from the sequence beforehand and inserted explicitly; elsewhere the
  // insert hands it back through its returning clause.
  if (dialect == db::Dialect::Oracle) {
    query.SetSQL("select seq_t_mms_send.nextval as serial from dual");
    query.Open();
    serial = query.FieldByName("serial").AsInteger();
    query.SetSQL(text("l_serialno, ", ":serial, "));
    query.SetInteger("serial", serial);
  } else {
    query.SetSQL(text("", "") + " returning l_serialno");
  }
  query.SetInteger("pipe", message.Channel);
  query.SetInteger("carrier", message.Carrier);
  query.SetText("mobile", message.Mobile);
  query.SetBytes("content", content);
  if (dialect == db::Dialect::Oracle) {
    query.Execute();
  } else {
    // The insert returns a row here, so it is opened like a select to read the serial.
    query.Open();
    serial = query.FieldByName("l_serialno").AsInteger();
  }
  std::printf("queued test message %lld for channel %d, mobile %s; waiting up to %.0f s for a send worker\n",
              static_cast<long long>(serial), message.Channel, message.Mobile.c_str(), message.WaitSeconds);
  // Shows the line before the wait begins, even when stdout is buffered into a pipe.
  std::fflush(stdout);

  // A steady clock keeps the wait its full length if the system time is changed, and the double
  // allows fractions of a second.
  const auto deadline = steady_clock::now() + duration<double>(message.WaitSeconds);
  db::Query look(service);
  // The archive is looked at before the queue. A message that moves between the two looks is
  // missing from the second and turns up in the archive on the next pass.
  for (;;) {
    look.SetSQL("select c_spstatus, l_sendserial from t_mms_sendarchive where l_serialno = :serial");
    look.SetInteger("serial", serial);
    look.Open();
    if (!look.Eof()) {
      const std::string status = look.FieldByName("c_spstatus").AsString();
      const std::string sendSerial = look.FieldByName("l_sendserial").AsString();
      // Only status 0 counts as success; any other archived status returns 3, with 1 given its own
      // wording.
      if (status == "0") {
        std::printf("archived: submitted to the channel's gateway database as send serial %s\n", sendSerial.c_str());
        return 0;
      }
      std::printf("%s\n", status == "1" ? "archived without a gateway row: the content has no frame"
                                        : "given up: the service database archived it after its last hand-back");
      return 3;
    }
    look.SetSQL("select l_state, l_resendcount, c_threadno from t_mms_send where l_serialno = :serial");
    look.SetInteger("serial", serial);
    look.Open();
    // The first hand-back ends the test, though the row stays queued and may still be sent later.
    if (!look.Eof() && look.FieldByName("l_resendcount").AsInteger() > 0) {
      std::printf(
          "handed back %lld time(s) by send worker %s: the gateway did not take it (see the host's log); "
          "it waits to be sent again\n",
          static_cast<long long>(look.FieldByName("l_resendcount").AsInteger()),
          look.FieldByName("c_threadno").AsString().c_str());
      return 3;
    }
    // Checked after both looks, so even a wait of 0 seconds examines the tables once.
    if (steady_clock::now() > deadline) {
      std::printf(
          "still %s after %.0f s: is a host running with channel %d sending (UseSend, SendThreadCnt, its "
          "carrier ticked)?\n",
          !look.Eof() && look.FieldByName("l_state").AsInteger() == 1 ? "held by a send worker" : "queued",
          message.WaitSeconds, message.Channel);
      return 4;
    }
    // At 200 ms a pass, the default 120 seconds means at most about 600 passes.
    std::this_thread::sleep_for(milliseconds(200));
  }
}

}  // namespace mmszolt::host

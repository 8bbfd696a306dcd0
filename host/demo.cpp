/*
 * Sets up a throwaway directory holding a copy of the host, its plug-in, two SQLite databases and
 * an ini file, runs the host there as a child process, and prints what became of 200 sample
 * messages. Demo drives this: BuildWorld fills the directory and closes its connections, the child
 * works on the databases, and Demo then reopens them to judge and report the result. DemoDone
 * supplies a stop condition for such a directory, which must be filled beforehand. Both sides
 * decide through Finished, so the database contents, not the exit code alone, say whether the work
 * is complete.
 */
#include "demo.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "mmszolt/format.h"
#include "mmszolt/pluginlib.h"
#include "platform/platform.h"
#include "run.h"

#ifndef MMSZOLT_SOURCE_DIR
// Fallback when the build defines no source directory: SqlDir then looks for "sql" under the
// current working directory.
#define MMSZOLT_SOURCE_DIR "."
#endif

namespace mmszolt::host {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// BuildWorld tests for exactly this file beside the running executable, so the Windows name has to
// carry its extension.
const char* const HostProgram = "mmszolt-host.exe";
#else
const char* const HostProgram = "mmszolt-host";
#endif

// Paths in the platform layer's spelling (UTF-8 on Windows, the bytes as they
// are on POSIX) and back.
std::string Native(const fs::path& path) {
  // u8string yields char8_t units, which std::string does not accept directly; the bytes are
  // copied over one by one without conversion.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
fs::path PathOf(const std::string& native) { return fs::path(std::u8string(native.begin(), native.end())); }

// The demo's own look into its SQLite files (set-up and progress), next to the
// running host, which reaches them only through the plug-in.
class TDemoDb {
 public:
  explicit TDemoDb(const fs::path& file) {
    if (sqlite3_open(Native(file).c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open " + Native(file));
    // The running host may hold a lock on the same file; SQLite retries for up to 10 seconds
    // before a call fails as busy.
    sqlite3_busy_timeout(Db, 10000);
  }
  // SQLite refuses to close a connection with open statements. Every Statement here is local to a
  // method, so all are finalized by now.
  ~TDemoDb() { sqlite3_close(Db); }
  // A copy would close the same handle a second time.
  TDemoDb(const TDemoDb&) = delete;
  TDemoDb& operator=(const TDemoDb&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message belongs to SQLite, so it is copied before being freed and outlives the throw.
      const std::string text = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("demo database: " + text);
    }
  }

  // Runs a whole script: sqlite3_exec takes several statements in one string and stops at the
  // first that fails.
  void ExecFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + Native(file));
    std::stringstream text;
    text << in.rdbuf();
    Exec(text.str());
  }

  // Takes the first column of the first row. Anything other than a row gives 0, so callers cannot
  // tell "no row" from a count of zero.
  std::int64_t Count(const std::string& sql) {
    Statement s(Db, sql);
    return sqlite3_step(s.Handle) == SQLITE_ROW ? sqlite3_column_int64(s.Handle, 0) : 0;
  }

  std::string Text(const std::string& sql) {
    Statement s(Db, sql);
    if (sqlite3_step(s.Handle) != SQLITE_ROW) return {};
    // The pointer is valid only until the statement is finalized, so the bytes are copied into the
    // result before s is destroyed. It is null for a NULL or zero-length value, which comes back
    // as an empty string. Using the byte count keeps embedded zero bytes.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s.Handle, 0));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s.Handle, 0))) : std::string();
  }

  // Inserts one row for the host to send. The fixed 1 for l_childpipe is the same number
  // BuildWorld gives the channel as PipeNO. The bind positions below count only the question
  // marks, not the columns, so changing a literal into a parameter shifts those after it.
  void AddPending(std::int64_t serial, int carrier, const std::string& mobile, const std::string& subject,
                  const std::string& content) {
    Statement s(Db,
                "insert into t_mms_send (l_serialno, l_childpipe, l_carrier, c_taskcode, c_mobile, c_subject, "
                "c_priority, c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend, b_mmscontent) "
                "values (?, 1, ?, ?, ?, ?, '1', '', '', 8, 22, ?)");
    // Pads to at least four digits: serial 7 gives DEMO0007.
    const std::string task = Format("DEMO%04lld", static_cast<long long>(serial));
    sqlite3_bind_int64(s.Handle, 1, serial);
    sqlite3_bind_int(s.Handle, 2, carrier);
    sqlite3_bind_text(s.Handle, 3, task.data(), static_cast<int>(task.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.Handle, 4, mobile.data(), static_cast<int>(mobile.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.Handle, 5, subject.data(), static_cast<int>(subject.size()), SQLITE_TRANSIENT);
    // Bound as a blob with an explicit length. An empty string still has a non-null data pointer,
    // so it is stored as a zero-length blob rather than NULL.
    sqlite3_bind_blob(s.Handle, 6, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.Handle) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
  }

 private:
  // Ties a prepared statement to a scope, so it is finalized on early returns and exceptions too.
  // If preparing fails, the constructor throws and there is no statement to release.
  struct Statement {
    Statement(sqlite3* db, const std::string& sql) {
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &Handle, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("demo database: ") + sqlite3_errmsg(db));
      }
    }
    ~Statement() { sqlite3_finalize(Handle); }
    sqlite3_stmt* Handle = nullptr;
  };
  sqlite3* Db = nullptr;
};

// Looks for the "sqlite" subdirectory but returns its parent; the caller appends "sqlite" itself.
fs::path SqlDir() {
  const fs::path beside = PathOf(ExecutableDir()) / "sql";
  return fs::exists(beside / "sqlite") ? beside : fs::path(MMSZOLT_SOURCE_DIR) / "sql";
}

// Binary mode matters on Windows, where text mode would turn each \n in the picture and sound
// bytes into \r\n.
void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + Native(file));
}

// Stand-ins for a picture and a sound: PNG and AMR headers with a few bytes that
// differ from file to file (the gateway stores attachments as they are).
std::string PngBytes(unsigned char shade) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // The explicit lengths are needed because the literals contain zero bytes; without them this one
  // would end at its first byte. They must be adjusted whenever a literal changes.
  png += std::string("\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 25);
  png += std::string("\0\0\0\x0cIDATx\x9c", 10) + static_cast<char>(shade) +
         std::string("\xf8\xcf\xc0\0\0\x03\x01\x01\0", 9);
  png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return png;
}

std::string AmrBytes(int seconds) {
  std::string amr = "#!AMR\n";
  // Adds 50 blocks of 12 bytes per second: one second gives 6 + 600 = 606 bytes, three seconds
  // 1806.
  for (int i = 0; i < seconds * 50; ++i) amr += std::string("\x3c\x48\xf5\x5f\x96\x66\x79\xe1\xe0\x01\xe7\xf0", 12);
  return amr;
}

const char* const Separator = "\r$framesep$\r";

// Each frame starts with the separator, so frames can simply be appended to one another. An empty
// image or sound keeps its tag with nothing after the colon. The text comes last and has no end
// mark of its own.
std::string Frame(const std::string& image, const std::string& sound, const std::string& text) {
  return std::string(Separator) + "$framedur:10$\r$frameimage:" + image + "$\r$framesound:" + sound + "$\r" + text;
}

// Dir is absolute. Refused counts the messages written to refused numbers, which Demo later
// compares with the gateway's list.
struct TWorld {
  fs::path Dir;
  int Refused = 0;
};

// Fills a new or empty directory and returns it with the expected number of refusals. The result
// is absolute because attachment paths, the ini file and the child's arguments are all derived
// from it.
TWorld BuildWorld(const std::string& requested) {
  TWorld world;
  if (requested.empty()) {
    const std::time_t now = std::time(nullptr);
    const std::tm tm = platform::LocalTime(now);
    char name[64];
    std::strftime(name, sizeof name, "mmszolt-demo-%Y%m%d-%H%M%S", &tm);
    world.Dir = fs::absolute(name);
  } else {
    world.Dir = fs::absolute(PathOf(requested));
  }
  // Checked before anything is written, so files already there are never mixed with the demo's. An
  // existing empty directory is accepted.
  if (fs::exists(world.Dir) && !fs::is_empty(world.Dir)) {
    throw std::runtime_error(Native(world.Dir) + " exists and is not empty; name a new directory");
  }
  fs::create_directories(world.Dir / "media");

  // Its own copy of the host and the plug-in: the plug-in reads MMSZOLT.ini
  // beside the executable that loads it.
  const fs::path from = PathOf(ExecutableDir());
  const std::string plugin = std::string("SPMMSZOLT") + platform::SharedLibrarySuffix;
  for (const std::string& file : {std::string(HostProgram), plugin}) {
    if (!fs::exists(from / file)) throw std::runtime_error(Native(from / file) + " is missing; build first");
    fs::copy_file(from / file, world.Dir / file);
  }

  const fs::path sql = SqlDir() / "sqlite";
  // Opening creates the database file. The table script runs before the demo data that builds on
  // it, and both connections close when this function returns, before the host starts.
  TDemoDb service(world.Dir / "service.db");
  service.ExecFile(sql / "service.sql");
  service.ExecFile(sql / "demo_service.sql");
  TDemoDb gateway(world.Dir / "gateway.db");
  gateway.ExecFile(sql / "gateway.sql");
  gateway.ExecFile(sql / "demo_gateway.sql");

  const fs::path media = world.Dir / "media";
  std::vector<std::string> images, sounds;
  for (int i = 0; i < 5; ++i) {
    images.push_back(Native(media / Format("pic%d.png", i + 1)));
    // The shades run 0, 40, 80, 120, 160, which fit in one byte and make the five files differ.
    WriteFile(images.back(), PngBytes(static_cast<unsigned char>(40 * i)));
  }
  for (int i = 0; i < 3; ++i) {
    sounds.push_back(Native(media / Format("tone%d.amr", i + 1)));
    WriteFile(sounds.back(), AmrBytes(i + 1));
  }

  // One transaction spares a separate commit for each of the 200 inserts. If one throws, closing
  // the connection rolls all of them back.
  service.Exec("begin");
  for (int n = 1; n <= 200; ++n) {
    std::string content;
    std::string mobile = Format("1380000%04d", n);
    if (n <= 150) {  // ordinary messages of one to three slides
      // Between one and three slides: n = 3 gives 1, n = 1 gives 2, n = 2 gives 3.
      for (int f = 0; f < 1 + n % 3; ++f) {
        // Only the first and third slide get a sound. The conditional produces a temporary string,
        // which the const reference keeps alive until the end of the iteration. For n = 2 the
        // slides use pic3, pic4 and pic5, with tone3 on slides 1 and 3.
        const std::string& sound = f % 2 == 0 ? sounds[static_cast<std::size_t>(n % 3)] : std::string();
        content += Frame(images[static_cast<std::size_t>((n + f) % 5)], sound,
                         Format("第%d条彩信，第%d页。Slide %d of MMS %d <demo>", n, f + 1, f + 1, n));
      }
    } else if (n <= 170) {  // nothing in frame markup: archived without a gateway row
      // Odd numbers get empty content, even ones plain text, ten of each.
      content = n % 2 ? std::string() : std::string("plain text without any frame");
    } else if (n <= 185) {  // numbers the demo gateway refuses
      mobile = Format("1990000%04d", n);
      content = Frame(images[0], sounds[0], Format("退回测试 %d", n));
      // Reached for n = 171 to 185, so the total is 15. The prefix 1990000 set above is also what
      // Refused searches for.
      ++world.Refused;
    } else if (n <= 195) {  // more slides than the gateway takes: 20 are sent
      for (int f = 0; f < 25; ++f)
        content += Frame(images[static_cast<std::size_t>(f % 5)], "", Format("%d/25", f + 1));
    } else {  // an attachment that is not there: handed back until the service database gives it up
      content = Frame(Native(media / Format("missing%d.png", n)), "", "attachment missing");
    }
    service.AddPending(n, n % 3, mobile, Format("演示彩信%d", n), content);
  }
  service.Exec("commit");

  config::TMMSZOLTConfig ini(Native(world.Dir / "MMSZOLT.ini"));
  // One channel, leading to this directory's gateway.db. The thread count is repeated in words in
  // the line Demo prints at the start, so change both together.
  config::TMMSZOLTSetItem* pipe = ini.Pipes.Add();
  pipe->PipeNO = 1;
  pipe->PipeName = "ZOLT彩信通道1";
  pipe->ConnStr = "Provider=SQLite;Data Source=" + Native(world.Dir / "gateway.db");
  pipe->UseSend = true;
  pipe->ProcessFail = true;
  pipe->SendThreadCnt = 2;
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
  pipe->ScanSendSep = 2;
  pipe->QueueLength = 50000;
  pipe->FetchCnt = 50;
  pipe->SpecialCode = "01";
  pipe->ValidDay = 3;
  pipe->SpStatus = true;
  ini.Save();
  return world;
}

// Everything the demo waits for: no message left pending, every refused send
// listed and reported.
bool Finished(TDemoDb& serviceDb, TDemoDb& gatewayDb, std::int64_t refused) {
  // The count must equal the expected refusals, since an empty list would otherwise pass as done
  // before the gateway had refused anything. With 15 refused, 15 rows must be listed and all
  // marked DONE. The coalesce makes a NULL pad5 count as unmarked; a bare comparison with NULL
  // would leave that row out.
  return serviceDb.Count("select count(*) from t_mms_send where l_state in (0, 1)") == 0 &&
         gatewayDb.Count("select count(*) from sm_unsent_sm_list") == refused &&
         gatewayDb.Count("select count(*) from sm_unsent_sm_list where coalesce(pad5, '') <> 'DONE'") == 0;
}

// How many sends the demo gateway refuses: those to its refused numbers.
std::int64_t Refused(TDemoDb& serviceDb) {
  // Adds the pending and archive tables, so a message counts whichever of the two it is in when
  // this runs.
  return serviceDb.Count("select count(*) from t_mms_send where c_mobile like '1990000%'") +
         serviceDb.Count("select count(*) from t_mms_sendarchive where c_mobile like '1990000%'");
}

}  // namespace

// Returns a check to be polled. It turns true when the work is finished or five minutes after this
// call, without saying which, so Demo evaluates Finished again. On a directory without the demo
// tables, this call throws.
std::function<bool()> DemoDone(const std::string& dir) {
  const fs::path world = PathOf(dir);
  // std::function needs a copyable callable and TDemoDb cannot be copied, so the copies share the
  // connections, which close with the last of them.
  auto serviceDb = std::make_shared<TDemoDb>(world / "service.db");
  auto gatewayDb = std::make_shared<TDemoDb>(world / "gateway.db");
  // Counted once here; each poll compares against this fixed number.
  const std::int64_t refused = Refused(*serviceDb);
  // The steady clock keeps the limit at five minutes even if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  return [serviceDb, gatewayDb, refused, deadline] {
    return Finished(*serviceDb, *gatewayDb, refused) || std::chrono::steady_clock::now() > deadline;
  };
}

// Returns 0 only if the work is finished and the host exited with 0. A host that fails early
// passes its own exit code on; every other outcome that reaches the summary gives 1.
int Demo(const std::string& dir) {
  const TWorld world = BuildWorld(dir);
  const fs::path serviceFile = world.Dir / "service.db";
  const fs::path gatewayFile = world.Dir / "gateway.db";
  std::printf("demo world in %s: 200 pending MMS, one channel with two send workers\n", Native(world.Dir).c_str());
  // Flushed before the child starts, so this line comes ahead of the child's output even when
  // stdout is a buffered pipe.
  std::fflush(stdout);

  // The world's own copy of the host runs it and stops by itself once the
  // demo is done (or after five minutes); a signal stops it earlier.
  const std::string host = Native(world.Dir / HostProgram);
  // The service database reaches the host on the command line, while the gateway database is named
  // only in the ini file.
  const std::string service = "Provider=SQLite;Data Source=" + Native(serviceFile);
  const std::string logDir = Native(world.Dir / "Log");
  std::error_code error;
  const int code = platform::RunProgram(
      host, {"run", "--service", service, "--log-dir", logDir, "--user", "demo", "--demo-world", Native(world.Dir)},
      error);
  if (code < 0) throw std::runtime_error("cannot start the host: " + error.message());

  TDemoDb serviceDb(serviceFile);
  TDemoDb gatewayDb(gatewayFile);
  const bool done = Finished(serviceDb, gatewayDb, world.Refused);
  // A non-zero exit after all work is done still gets the summary, as does a clean stop with work
  // left over.
  if (code != 0 && !done) {
    std::printf("the host ended by itself with exit code %d before the demo was done\n", code);
    return code;
  }

  const fs::path document = world.Dir / "content-document.xml";
  // Saves the content of the row with the lowest ID as a sample. If the gateway has no rows, Text
  // returns an empty string and the file is empty.
  WriteFile(document, gatewayDb.Text("select LargeContent from SM_MMS_List order by ID limit 1"));
  std::printf("\ndemo summary%s\n", done ? "" : " (stopped before everything was done)");
  // The casts match %lld on platforms where std::int64_t is not long long.
  std::printf("  archived:               %lld (%lld of them without frames, %lld given up)\n",
              static_cast<long long>(serviceDb.Count("select count(*) from t_mms_sendarchive")),
              static_cast<long long>(serviceDb.Count("select count(*) from t_mms_sendarchive where c_spstatus = '1'")),
              static_cast<long long>(serviceDb.Count("select count(*) from t_mms_sendarchive where c_spstatus = '2'")));
  std::printf("  handed back to resend:  %lld messages, %lld times; given up after %lld hand-backs: %lld\n",
              static_cast<long long>(serviceDb.Count("select count(*) from t_mms_resend")),
              static_cast<long long>(serviceDb.Count("select coalesce(sum(l_retrycount), 0) from t_mms_resend")),
              static_cast<long long>(serviceDb.Count("select resend_limit from v_mms_setting")),
              static_cast<long long>(serviceDb.Count("select count(*) from t_mms_sendarchive where c_spstatus = '2'")));
  std::printf("  gateway:                %lld list rows, %lld send rows, %lld attachments\n",
              static_cast<long long>(gatewayDb.Count("select count(*) from SM_MMS_List")),
              static_cast<long long>(gatewayDb.Count("select count(*) from SM_Send_SM_List")),
              static_cast<long long>(gatewayDb.Count("select count(*) from SM_MMS_Blob")));
  std::printf("  refused by the gateway: %lld; reported through doFail: %lld; marked DONE: %lld\n",
              static_cast<long long>(gatewayDb.Count("select count(*) from sm_unsent_sm_list")),
              static_cast<long long>(serviceDb.Count("select count(*) from t_sms_fail")),
              static_cast<long long>(gatewayDb.Count("select count(*) from sm_unsent_sm_list where pad5 = 'DONE'")));
  std::printf("  host exit code:         %d\n", code);
  std::printf("  service database:       %s\n", Native(serviceFile).c_str());
  std::printf("  gateway database:       %s\n", Native(gatewayFile).c_str());
  std::printf("  log:                    %s\n", Native(PathOf(logDir) / "SmsService.log").c_str());
  std::printf("  one content document:   %s\n", Native(document).c_str());
  return done && code == 0 ? 0 : 1;
}

}  // namespace mmszolt::host

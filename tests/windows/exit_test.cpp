// The host program exits cleanly on Windows after its plug-in has talked to a
// server: PostgreSQL over SSL (libpq and OpenSSL are linked into the DLL) and
// MariaDB through the system's ODBC driver manager (under Wine, odbc32 hands
// the calls to the host's unixODBC and its MariaDB driver).
//
// Each case copies mmszolt-host.exe and SPMMSZOLT.dll into a folder of its
// own with a MMSZOLT.ini of one channel on the server, leaves one message
// pending, and runs the host there for a few seconds. The host must deliver
// the message, stop, unload the plug-in and end; a crash after that, in the
// exit handlers, leaves the exit code as it was, so the test also fails on the
// report of an unhandled exception that Wine writes into the host's output.
// MMSZOLT_HOST and MMSZOLT_PLUGIN name the two files; the servers come from
// the environment of scripts/pg (with --ssl) and scripts/mariadb.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/odbc.h"
#include "support/testdb.h"

namespace mmszolt::test {
namespace {

namespace fs = std::filesystem;

// What Wine (or Windows' own error reporting) says about a crash.
constexpr const char* CrashMarks[] = {"Unhandled exception", "Unhandled page fault", "starting debugger",
                                      "Backtrace:", "has encountered a serious problem"};

constexpr DWORD HostDeadlineMs = 180000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::wstring Wide(const std::string& text) {
  const fs::path path = fs::u8path(text);
  return path.wstring();
}

// One argument as the C runtime reads it back from a command line.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The parent's environment with name=value set (replacing a value there), as a
// block for CreateProcessW.
std::vector<wchar_t> EnvironmentWith(const std::wstring& name, const std::wstring& value) {
  std::vector<wchar_t> block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  const std::wstring prefix = name + L"=";
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0) continue;
    block.insert(block.end(), entry, entry + std::wcslen(entry) + 1);
  }
  ::FreeEnvironmentStringsW(strings);
  const std::wstring added = prefix + value;
  block.insert(block.end(), added.begin(), added.end());
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct THostRun {
  DWORD ExitCode = 0;
  std::string Output;  // standard output and standard error together
};

// Runs the program with its standard output and error into a file of the
// folder; ends it (and fails) when it has not ended by the deadline.
THostRun RunHost(const fs::path& exe, const std::vector<std::string>& arguments, const fs::path& dir,
                 const std::vector<wchar_t>& environment) {
  const fs::path outFile = dir / "host.out";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = ::CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + outFile.string());
  std::wstring line;
  AppendArgument(line, exe.wstring());
  for (const auto& argument : arguments) AppendArgument(line, Wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> env = environment;
  const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        env.data(), dir.c_str(), &startup, &process);
  ::CloseHandle(out);
  if (!started) throw std::runtime_error("cannot start " + exe.string());
  ::CloseHandle(process.hThread);
  THostRun run;
  const bool ended = ::WaitForSingleObject(process.hProcess, HostDeadlineMs) == WAIT_OBJECT_0;
  if (!ended) {
    ::TerminateProcess(process.hProcess, 99);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(process.hProcess, &run.ExitCode);
  ::CloseHandle(process.hProcess);
  run.Output = ReadBytes(outFile);
  if (!ended) throw std::runtime_error("the host did not end within 180 s:\n" + run.Output);
  return run;
}

// A channel of the plug-in on the gateway, sending and processing failures.
void WriteIni(const fs::path& file, const std::string& gateway) {
  config::TMMSZOLTConfig ini(file.string());
  config::TMMSZOLTSetItem* pipe = ini.Pipes.Add();
  pipe->PipeNO = 1;
  pipe->PipeName = "exit";
  pipe->ConnStr = gateway;
  pipe->UseSend = true;
  pipe->ProcessFail = true;
  pipe->SendThreadCnt = 1;
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
  pipe->ScanSendSep = 1;
  pipe->QueueLength = 1000;
  pipe->FetchCnt = 10;
  pipe->SpecialCode = "01";
  pipe->ValidDay = 3;
  ini.Save();
}

// Why the system's ODBC driver manager cannot reach the driver of the
// connection string (no such driver, the driver cannot be loaded, no driver
// manager behind odbc32: an IM state or a message of the driver manager), or
// nothing when it can. The server refusing is not such a reason: that fails
// the test.
std::optional<std::string> OdbcDriverMissing(const std::string& odbcConnStr) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    return "odbc32 gives no environment handle (no driver manager behind it)";
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::optional<std::string> missing;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    missing = "odbc32 gives no connection handle (no driver manager behind it)";
  } else {
    std::string connect = odbcConnStr;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc)) {
      SQLDisconnect(dbc);
    } else {
      // unixODBC puts its "Can't open lib" (01000) before the IM state.
      std::string messages;
      bool driverManager = false;
      SQLCHAR state[6] = {};
      SQLCHAR text[1024] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      for (SQLSMALLINT record = 1;
           SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, record, state, &native, text, sizeof text, &length));
           ++record) {
        const std::string code = reinterpret_cast<const char*>(state);
        const std::string message = reinterpret_cast<const char*>(text);
        driverManager =
            driverManager || code.rfind("IM", 0) == 0 || message.find("[Driver Manager]") != std::string::npos;
        messages += (messages.empty() ? "" : "; ") + ("[" + code + "] ") + message;
      }
      if (messages.empty() || driverManager) {
        missing = "SQLDriverConnect: " + (messages.empty() ? std::string("no diagnostic") : messages);
      } else {
        ADD_FAILURE() << "the MariaDB server refused the ODBC connection: " << messages;
      }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return missing;
}

// The ODBC connection string of the layer's form without the layer's own keys.
std::string DriverPart(const std::string& connStr) {
  std::string out;
  std::size_t at = 0;
  while (at < connStr.size()) {
    std::size_t end = connStr.find(';', at);
    if (end == std::string::npos) end = connStr.size();
    std::string item = connStr.substr(at, end - at);
    at = end + 1;
    const std::string key = item.substr(0, item.find('='));
    const std::string value = item.substr(item.find('=') + 1);
    if (key == "Provider" || key == "Dialect") continue;
    if (key == "User ID") item = "UID=" + value;
    if (key == "Password") item = "PWD=" + value;
    if (key == "Initial Catalog") item = "DATABASE=" + value;
    out += item + ";";
  }
  return out;
}

enum class TServer { PostgreSqlSsl, MariaDbOdbc };

std::string ServerName(const ::testing::TestParamInfo<TServer>& info) {
  return info.param == TServer::PostgreSqlSsl ? "PostgreSqlSsl" : "MariaDbOdbc";
}

class HostExit : public ::testing::TestWithParam<TServer> {};

TEST_P(HostExit, DeliversThenExitsWithoutCrash) {
  const fs::path host = fs::u8path(Env("MMSZOLT_HOST"));
  const fs::path plugin = fs::u8path(Env("MMSZOLT_PLUGIN"));
  ASSERT_TRUE(fs::is_regular_file(host)) << "MMSZOLT_HOST names no file: " << host.string();
  ASSERT_TRUE(fs::is_regular_file(plugin)) << "MMSZOLT_PLUGIN names no file: " << plugin.string();

  std::optional<TTestWorld> world;
  // On PostgreSQL the host's own connection and the plug-in's insist on SSL,
  // so a message that arrives came over SSL.
  std::wstring sslMode = L"prefer";  // libpq's default
  if (GetParam() == TServer::PostgreSqlSsl) {
    world = MakePgWorld();
    MMSZOLT_REQUIRE_PG(world);
    if (Env("MMSZOLT_PG_SSL") != "1") {
      if (RunningUnderCi()) FAIL() << "the PostgreSQL cluster runs without SSL (scripts/pg start NAME --ssl)";
      GTEST_SKIP() << "*** SKIPPED: the PostgreSQL cluster runs without SSL (scripts/pg start NAME --ssl) ***";
    }
    sslMode = L"require";
  } else {
    const std::string service = Env("MMSZOLT_MARIADB_SERVICE");
    const std::string gateway = Env("MMSZOLT_MARIADB_GATEWAY");
    if (!service.empty() && !gateway.empty()) world = TTestWorld{service, gateway, nullptr};
    MMSZOLT_REQUIRE_PG(world);
    if (const auto missing = OdbcDriverMissing(DriverPart(world->Service))) {
      GTEST_SKIP() << "*** SKIPPED: Wine's ODBC cannot reach the MariaDB driver (" << *missing << ") ***";
    }
    if (HasFailure()) return;
  }

  TTempDir dir;
  const fs::path folder = dir.FsPath();
  fs::copy_file(host, folder / "mmszolt-host.exe");
  fs::copy_file(plugin, folder / "SPMMSZOLT.dll");
  WriteIni(folder / "MMSZOLT.ini", world->Gateway);
  // Unique on a database that earlier runs used (process ids repeat in a fresh
  // Wine prefix).
  const std::string task = "EXIT" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  TPendingMms mms;
  mms.TaskCode = task;
  mms.Content = TextFrame("exit");
  AddPendingMms(world->Service, mms);

  const THostRun run =
      RunHost(folder / "mmszolt-host.exe",
              {"run", "--service", world->Service, "--log-dir", (folder / "Log").string(), "--for", "12"}, folder,
              EnvironmentWith(L"PGSSLMODE", sslMode));

  EXPECT_EQ(run.ExitCode, 0u) << run.Output;
  EXPECT_NE(run.Output.find("\nstopped"), std::string::npos) << "the host did not stop normally:\n" << run.Output;
  const char* crash = nullptr;
  for (const char* mark : CrashMarks) {
    if (crash == nullptr && run.Output.find(mark) != std::string::npos) crash = mark;
  }
  EXPECT_TRUE(crash == nullptr) << "the host crashed (\"" << crash << "\"), exit code " << run.ExitCode << ":\n"
                                << run.Output;
  const auto sent =
      QuerySqlArgs(world->Gateway, "select count(*) from SM_Send_SM_List where ServiceID = $1", {Text(task)});
  EXPECT_EQ(sent.at(0).at(0).value_or(""), "1") << "the message did not reach the gateway within the run:\n"
                                                << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Servers, HostExit, ::testing::Values(TServer::PostgreSqlSsl, TServer::MariaDbOdbc),
                         ServerName);

}  // namespace
}  // namespace mmszolt::test

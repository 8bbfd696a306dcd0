// The floor over the ODBC C API: MariaDB in Oracle mode with the Oracle texts,
// and PostgreSQL through psqlODBC. The worker's calls as the ODBC backend
// issues them, each prepared once per connection: procedures by the call
// escape, :name as ?. The Oracle blob upload returns its serial into an
// output bind, which MariaDB does not have: its floor takes the returning
// row instead, as the backend does.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/odbc/backend.h"
#include "db/statements.h"
#include "floor.h"

namespace mmszolt::sendbench::odbc {

namespace {

// One connection; statements prepared once, values bound as text or bytes.
struct TOdbc {
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  explicit TOdbc(const std::string& connStr) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    std::string text = db::odbc::DriverConnectString(db::ConnectionString(connStr));
    if (!SQL_SUCCEEDED(SQLDriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT)))
      Fail(SQL_HANDLE_DBC, Dbc);
  }
  ~TOdbc() {
    SQLDisconnect(Dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TOdbc(const TOdbc&) = delete;
  TOdbc& operator=(const TOdbc&) = delete;

  [[noreturn]] static void Fail(SQLSMALLINT type, SQLHANDLE h, const std::string& what = {}) {
    SQLCHAR state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
    throw std::runtime_error(std::string("odbc: ") + reinterpret_cast<const char*>(text) + " in: " + what);
  }

  struct TStmt {
    SQLHSTMT H = SQL_NULL_HSTMT;
    std::string Sql;
    ~TStmt() { SQLFreeHandle(SQL_HANDLE_STMT, H); }
  };
  std::unique_ptr<TStmt> Prepare(const std::string& sql) {
    auto s = std::make_unique<TStmt>();
    SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &s->H);
    std::string text = sql;
    if (!SQL_SUCCEEDED(SQLPrepare(s->H, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
      Fail(SQL_HANDLE_STMT, s->H, sql);
    s->Sql = sql;
    return s;
  }
  // Rows of the first result set, every column as text.
  static std::vector<std::vector<std::string>> Run(TStmt& s, const std::vector<std::string>& values,
                                                   const std::vector<bool>& binary = {}) {
    SQLFreeStmt(s.H, SQL_CLOSE);
    std::vector<SQLLEN> lengths(values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const bool bytes = i < binary.size() && binary[i];
      lengths[i] = static_cast<SQLLEN>(values[i].size());
      SQLBindParameter(s.H, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, bytes ? SQL_C_BINARY : SQL_C_CHAR,
                       bytes ? SQL_LONGVARBINARY : (values[i].size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR),
                       values[i].empty() ? 1 : values[i].size(), 0, const_cast<char*>(values[i].data()), lengths[i],
                       &lengths[i]);
    }
    SQLRETURN rc = SQLExecute(s.H);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, s.H, s.Sql);
    std::vector<std::vector<std::string>> rows;
    bool read = false;
    while (rc != SQL_NO_DATA) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(s.H, &columns);
      if (columns > 0 && !read) {
        read = true;
        while (SQL_SUCCEEDED(SQLFetch(s.H))) {
          auto& row = rows.emplace_back();
          for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            char buffer[256];
            SQLLEN length = 0;
            SQLGetData(s.H, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
            row.emplace_back(length > 0 ? std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1)) : "");
          }
        }
      }
      rc = SQLMoreResults(s.H);
    }
    return rows;
  }
};

// :name to ?, one per use, as the layer does; names gets the name of each ?.
std::string Questions(const std::string& text, std::vector<std::string>& names) {
  auto parsed = db::detail::ParseNamed(text, db::detail::Placeholder::Question);
  names = std::move(parsed.Names);
  return parsed.Text;
}

class TOdbcFloor final : public TFloor {
 public:
  explicit TOdbcFloor(const test::TTestWorld& world) : Service(world.Service), Gateway(world.Gateway) {
    const db::Dialect dialect = test::IsMariaDb(world.Service) ? db::Dialect::Oracle : db::Dialect::PostgreSQL;
    const TStatementTexts& texts = StatementTexts(dialect);
    FetchStmt = Service.Prepare("{call pkg_sms_send.GetUnSendSms(?,?,?,?,?,?,?,?)}");
    SerialStmt = Service.Prepare(std::string(texts.SendSerial));
    ArchiveStmt = Service.Prepare("{call pkg_sms_send.sendArchive(?,?,?,?,?,?,?,?,?,?,?,?,?)}");
    std::string blob(texts.BlobUploadReturning);
    if (dialect == db::Dialect::Oracle) blob = blob.substr(0, blob.rfind(" into "));
    std::vector<std::string> blobNames;
    BlobStmt = Gateway.Prepare(Questions(blob, blobNames));
    ListStmt = Gateway.Prepare(Questions(std::string(texts.ListInsert), ListNames));
    SendStmt = Gateway.Prepare(Questions(std::string(texts.SendInsert), SendNames));
  }
  std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) override {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : TOdbc::Run(
             *FetchStmt, {"42", "1", "127.0.0.1", std::to_string(thread), "0,1,2,", std::to_string(batch), "1", "0"}))
      out.emplace_back(row.at(0), row.at(2));  // l_serialno, c_mobile
    return out;
  }
  std::string SendSerial() override { return TOdbc::Run(*SerialStmt, {}).at(0).at(0); }
  void Upload(const std::string& bytes) override {
    if (TOdbc::Run(*BlobStmt, {bytes}, {true}).size() != 1) throw std::runtime_error("no blob serial");
  }
  void List(const std::string& sendSerial, const std::string& document) override {
    std::vector<std::string> values;
    for (const auto& n : ListNames) values.push_back(ListValue(n, sendSerial, document));
    TOdbc::Run(*ListStmt, values);
  }
  void Send(const std::string& sendSerial, const std::string& mobile) override {
    std::vector<std::string> values;
    for (const auto& n : SendNames) values.push_back(SendValue(n, sendSerial, mobile));
    TOdbc::Run(*SendStmt, values);
  }
  void Archive(const std::string& serial, const std::string& sendSerial) override {
    TOdbc::Run(*ArchiveStmt, ArchiveValues(serial, sendSerial));
  }

 private:
  TOdbc Service;
  TOdbc Gateway;
  std::unique_ptr<TOdbc::TStmt> FetchStmt, SerialStmt, ArchiveStmt, BlobStmt, ListStmt, SendStmt;
  std::vector<std::string> ListNames;
  std::vector<std::string> SendNames;
};

constexpr const char* CountSql = "select count(*) from t_mms_sendarchive";

// Both counts prepared once.
class TOdbcCounter final : public TCounter {
 public:
  explicit TOdbcCounter(const test::TTestWorld& world)
      : Odbc(world.Service),
        ArchivedStmt(Odbc.Prepare(CountSql)),
        SubmittedStmt(Odbc.Prepare(std::string(CountSql) + " where c_spstatus = '0'")) {}
  std::int64_t Archived() override { return std::stoll(TOdbc::Run(*ArchivedStmt, {}).at(0).at(0)); }
  std::int64_t Submitted() override { return std::stoll(TOdbc::Run(*SubmittedStmt, {}).at(0).at(0)); }

 private:
  TOdbc Odbc;
  std::unique_ptr<TOdbc::TStmt> ArchivedStmt, SubmittedStmt;
};

}  // namespace

std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world) { return std::make_unique<TOdbcFloor>(world); }

std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world) { return std::make_unique<TOdbcCounter>(world); }

// Through the test support's own client: MariaDB numbers its rows from its
// sequence table, PostgreSQL from generate_series.
void Fill(const test::TTestWorld& world, int count, const std::string& content) {
  if (test::IsMariaDb(world.Service)) {
    test::ExecSqlArgs(
        world.Service,
        std::string(FillColumns).replace(std::string(FillColumns).find("(l_childpipe"), 1, "(l_serialno, ") +
            "select seq_t_mms_send.nextval, 1, 0, 0, 'T0001', '139' || lpad(seq, 8, '0'), 'subject', "
            "'1', '2026-12-01', '2026-12-31', 8, 22, '2012-06-28 10:20:30', $1 from seq_1_to_" +
            std::to_string(count),
        {test::Bytes(content)});
    return;
  }
  test::ExecSqlArgs(world.Service,
                    std::string(FillColumns) +
                        "select 1, 0, 0, 'T0001', '139' || lpad(g::text, 8, '0'), 'subject', '1', '2026-12-01', "
                        "'2026-12-31', 8, 22, '2012-06-28 10:20:30', $1 from generate_series(1, " +
                        std::to_string(count) + ") g",
                    {test::Bytes(content)});
}

}  // namespace mmszolt::sendbench::odbc

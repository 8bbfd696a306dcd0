// A user's first mistakes in a connection string: an OLE DB provider of ADO
// is answered with the ODBC form that reaches its database, and a data
// source the driver manager does not know is named. Neither needs a server.
#include <gtest/gtest.h>

#include <string>

#include "db/db.h"

namespace mmszolt::db {
namespace {

std::string OpenError(const std::string& text) {
  Connection conn(text);
  try {
    conn.Open();
  } catch (const Error& e) {
    EXPECT_FALSE(conn.Connected());
    return e.what();
  }
  return "opened";
}

TEST(ConnectErrors, OleDbProvidersNameTheOdbcForm) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Provider=OraOLEDB.Oracle.1;Data Source=ORCL;User ID=sms;Password=Secret99",
       "Provider 'OraOLEDB.Oracle.1' (OLE DB, Oracle) is not available in this build; reach the database through "
       "its ODBC driver instead: Provider=ODBC;Driver={Oracle 19 ODBC driver};DBQ=ORCL;User ID=...;Password=...;"
       "Dialect=Oracle"},
      {"Provider=MSDAORA;Password=Secret99",
       "(OLE DB, Oracle) is not available in this build; reach the database "
       "through its ODBC driver instead: Provider=ODBC;Driver={Oracle 19 ODBC "
       "driver};DBQ=...;"},
      {"Provider=SQLOLEDB.1;Data Source=sqlhost;Password=Secret99",
       "(OLE DB, SQL Server) is not available in this build; reach the database through its ODBC driver instead: "
       "Provider=ODBC;Driver={ODBC Driver 18 for SQL Server};Server=sqlhost;"},
      {"Provider=MSOLEDBSQL;Password=Secret99", "(OLE DB, SQL Server)"},
      {"Provider=SQLNCLI11;Password=Secret99", "(OLE DB, SQL Server)"},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=C:\\gw.accdb", "DBQ=C:\\gw.accdb"},
      {"Provider=PGNP.1;Data Source=pghost", "instead: Provider=PostgreSQL;Host=pghost;Port=5432;"},
      {"Provider=NoSuchThing;Password=Secret99", "Unknown provider 'NoSuchThing'"},
  };
  for (const auto& c : cases) {
    const std::string error = OpenError(c.text);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.find("Secret99"), std::string::npos) << error;
    // The dialect of the string: Oracle's providers name theirs, the others fail alike.
    try {
      EXPECT_EQ(Connection(c.text).GetDialect(), Dialect::Oracle) << c.text;
      EXPECT_NE(error.find("Oracle)"), std::string::npos) << error;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), error);
    }
  }
}

TEST(ConnectErrors, AMissingDataSourceIsNamed) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Provider=ODBC;DSN=no_such_dsn_27;User ID=u;Password=Secret99",
       "ODBC data source 'no_such_dsn_27' is not defined: "},
      {"Provider=MSDASQL.1;Data Source=no_such_dsn_27;Password=Secret99",
       "ODBC data source 'no_such_dsn_27' is not defined: "},
      {"Provider=MSDASQL;Extended Properties=\"DSN=no_such_dsn_27;PWD=Secret99\"",
       "ODBC data source 'no_such_dsn_27' is not defined: "},
      {"Provider=ODBC;User ID=u;Password=Secret99",
       "The connection string names no ODBC data source (DSN) or Driver: "},
  };
  for (const auto& c : cases) {
    const std::string error = OpenError(c.text);
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    // The driver manager's own words follow.
    EXPECT_NE(error.find("Data source name not found"), std::string::npos) << error;
    EXPECT_EQ(error.find("Secret99"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace mmszolt::db

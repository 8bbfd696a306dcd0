// How the ODBC backend matches a call's parameters to what the procedure
// declares, from the driver's catalog rows or a PL/SQL package header: a
// cursor output the call does not give is left out (Oracle's driver returns
// it as the result set), any other declared parameter must be given. No
// server here has a cursor output (MariaDB 10.11 has no SYS_REFCURSOR), so
// the catalog rows are written by hand, naming the cursor's type REF CURSOR
// as Oracle's own catalog (ALL_ARGUMENTS) does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/odbc/backend.h"

namespace mmszolt::db {
namespace {

using CatalogRow = std::vector<std::optional<std::string>>;

// One SQLProcedureColumns row: catalog, schema, procedure, column name,
// column type (1 in, 2 in out, 3 result column, 4 out, 5 return value),
// data type, type name.
CatalogRow Column(const std::string& name, int type, const std::string& typeName) {
  return {std::nullopt, "PKG_SMS_SEND", "GETUNSENDSMS", name, std::to_string(type), "12", typeName};
}

detail::Param In(const std::string& name) { return {name, DataType::Text, Direction::Input, 10, "v"}; }

// The names CallOrder passes, or the error it gives.
std::string Order(const std::optional<odbc::DeclaredParams>& declared, const std::vector<detail::Param>& params) {
  try {
    std::string out;
    for (const detail::Param* p : odbc::CallOrder("pkg_sms_send.getUnsendSms", declared, params))
      out += (out.empty() ? "" : ",") + p->Name;
    return out;
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(OdbcCallOrder, CursorOutputLeftOutOtherMissingParametersRefused) {
  // A platform's own getUnsendSms returning its rows through p_rows.
  const std::vector<CatalogRow> catalog = {
      Column("P_PIPE", 1, "VARCHAR2"), Column("P_CHILDPIPE", 1, "VARCHAR2"), Column("P_ROWS", 4, "REF CURSOR"),
      Column("P_ROWCNT", 1, "NUMBER"), Column("P_NEXT", 2, "REF CURSOR"),  // in out: the driver returns it as well
  };
  const auto declared = odbc::CatalogParams(catalog);
  ASSERT_TRUE(declared);
  ASSERT_EQ(declared->size(), 5u);
  EXPECT_TRUE((*declared)[2].Cursor && (*declared)[2].Output);
  EXPECT_TRUE((*declared)[4].Cursor);
  EXPECT_FALSE((*declared)[0].Cursor || (*declared)[3].Cursor);

  const struct {
    std::vector<std::string> given;
    std::string expected;
  } cases[] = {
      {{"p_rowcnt", "p_pipe", "p_childPipe"}, "p_pipe,p_childPipe,p_rowcnt"},  // the cursors left out
      {{"p_pipe", "p_childPipe", "p_rowcnt", "p_extra"}, "p_pipe,p_childPipe,p_rowcnt"},
      {{"p_pipe", "p_rowcnt"},
       "error: Stored procedure 'pkg_sms_send.getUnsendSms' has parameter 'P_CHILDPIPE', which the call does not "
       "give"},
  };
  for (const auto& c : cases) {
    std::vector<detail::Param> params;
    for (const std::string& name : c.given) params.push_back(In(name));
    EXPECT_EQ(Order(declared, params), c.expected) << c.expected;
  }
  // Without a declaration every parameter goes as the call lists it.
  EXPECT_EQ(Order(std::nullopt, {In("b"), In("a")}), "b,a");
}

TEST(OdbcCallOrder, InputCursorsResultColumnsAndOverloads) {
  // An input of a cursor type is no result set: it must be given.
  const auto input = odbc::CatalogParams({Column("P_IN", 1, "REF CURSOR")});
  ASSERT_TRUE(input);
  EXPECT_FALSE(input->front().Cursor);
  EXPECT_EQ(Order(input, {}),
            "error: Stored procedure 'pkg_sms_send.getUnsendSms' has parameter 'P_IN', which the "
            "call does not give");
  // Result columns and a return value are no parameters; a text output is no cursor.
  const auto mixed =
      odbc::CatalogParams({Column("RET", 5, "NUMBER"), Column("COL", 3, "VARCHAR2"), Column("P_OUT", 4, "VARCHAR2")});
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_FALSE(mixed->front().Cursor);
  EXPECT_EQ(odbc::CatalogParams({Column("P_A", 1, "NUMBER"), Column("p_a", 1, "VARCHAR2")}), std::nullopt);
}

TEST(OdbcCallOrder, CursorOutputsOfAPackageHeader) {
  const std::string header =
      "as\n"
      "  type t_rows is ref cursor;\n"
      "  procedure GetUnSendSms(p_pipe in varchar2, p_rows out sys_refcursor, p_more in out pkg_x.t_rows,\n"
      "                         p_own out nocopy t_rows, p_text out varchar2, p_cur in sys_refcursor);\n"
      "end";
  const auto declared = odbc::PackageProcedureParams(header, "getunsendsms");
  ASSERT_TRUE(declared);
  std::vector<std::string> cursors;
  for (const auto& p : *declared) {
    if (p.Cursor) cursors.push_back(p.Name);
  }
  EXPECT_EQ(cursors, (std::vector<std::string>{"p_rows", "p_more", "p_own"}));
  EXPECT_EQ(Order(declared, {In("p_pipe"), In("p_text"), In("p_cur")}), "p_pipe,p_text,p_cur");
}

}  // namespace
}  // namespace mmszolt::db

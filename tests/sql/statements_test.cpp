// The plug-in's statement texts: the Oracle ones exactly as the production
// database gets them, the SQLite and PostgreSQL ones run against real databases.
#include "db/statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmszolt/format.h"
#include "world.h"

namespace mmszolt::test {
namespace {

// The equality checks are exact to the byte, so double blanks and CR LF line ends count as well;
// the two long inserts are checked for their date expressions alone.
TEST(OracleTexts, AreTheProductionTexts) {
  const TStatementTexts& t = StatementTexts(db::Dialect::Oracle);
  EXPECT_EQ(t.SendSerial, "select seq_smssendarchive_sendserial.nextval from dual");
  EXPECT_EQ(t.BlobUpload, "insert into SM_MMS_Blob(Content)  values(:bContent)");
  EXPECT_EQ(t.BlobReadBack, "select max(SerialNo) as SerialNo from SM_MMS_Blob");
  EXPECT_EQ(t.BlobUploadReturning, "insert into SM_MMS_Blob(Content)  values(:bContent) returning SerialNo into :out");
  EXPECT_EQ(t.FailMark, "update sm_unsent_sm_list set pad5 = 'DONE' where serialno = :SerialNo");
  // A null pad5 compared with 'DONE' would be neither true nor false and the row would drop out;
  // nvl turns the null into a blank, so rows not yet marked are selected.
  EXPECT_EQ(t.FailSelect,
            "select serialno, serviceid, smcontent, sendtarget, \r\n"
            "priority, requesttime, roadby, \r\n"
            "sendtime, reporttime, failreason, pad2,pad4 \r\n"
            "from sm_unsent_sm_list \r\n"
            "where nvl(pad5, ' ') <> 'DONE' \r\n"
            "  and nvl(pad3, ' ') = nvl(:SpecialCode, ' ')\r\n"
            "  and rownum <= 50 ");
  EXPECT_NE(t.ListInsert.find("sysdate, to_date(:Expiretime, 'YYYY-MM-DD HH24:MI:SS')"), std::string_view::npos);
  EXPECT_NE(t.SendInsert.find("to_date(:RcompleteTimeBegin, 'YYYY-MM-DD'), to_date(:RcompleteTimeEnd, 'YYYY-MM-DD')"),
            std::string_view::npos);
}

// Column list and value list of "insert into T(a, b) values(x, y)".
std::vector<std::string> Split(std::string_view list) {
  // Cuts at commas outside brackets: "sysdate, to_date(:a, 'F')" gives "sysdate" and "to_date(:a,
  // 'F')", because the second comma is met at depth 1.
  std::vector<std::string> out;
  int depth = 0;
  std::string item;
  for (char c : list) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(item);
      item.clear();
      continue;
    }
    // Blanks are dropped while the item is still empty, so "a, b" gives "a" and "b"; blanks inside
    // or after an item stay.
    if (!(c == ' ' && item.empty())) item += c;
  }
  // No comma follows the last item, so it is added here. An empty list therefore gives one empty
  // item, not none.
  out.push_back(item);
  return out;
}

std::vector<std::string> Columns(std::string_view insert) {
  // The column list holds no brackets of its own, so the first closing bracket after the table
  // name ends it.
  const auto open = insert.find('(');
  const auto close = insert.find(')');
  return Split(insert.substr(open + 1, close - open - 1));
}

std::vector<std::string> Values(std::string_view insert) {
  // 7 is the length of "values(", which the text must contain in exactly this spelling. The end is
  // the last closing bracket, since values such as to_date(...) bring brackets of their own.
  const auto at = insert.find("values(") + 7;
  return Split(insert.substr(at, insert.rfind(')') - at));
}

TEST(InsertTexts, NameTheColumnsInOrderAndBindEveryOutsideValue) {
  const std::vector<std::string> list = {"SerialNo",     "RequestTime", "Expiretime",   "Title",
                                         "McontentType", "ContentType", "LargeContent", "Pad3"};
  std::vector<std::string> send = {"ServiceID",          "SMContent",          "SendTarget",
                                   "Priority",           "RcompleteTimeBegin", "RcompleteTimeEnd",
                                   "RcompleteHourBegin", "RcompleteHourEnd",   "Roadby",
                                   "SendTargetDesc",     "RequestTime",        "feevalue"};
  // The place of this copy decides the column order: it is taken before Pad3 is added, so the long
  // send form ends in Pad4, Pad3, while the long list form, copied complete, ends in Pad3, Pad4.
  std::vector<std::string> sendPad4 = send;
  send.push_back("Pad3");
  sendPad4.push_back("Pad4");
  sendPad4.push_back("Pad3");
  std::vector<std::string> listPad4 = list;
  listPad4.push_back("Pad4");

  for (db::Dialect d : {db::Dialect::Oracle, db::Dialect::PostgreSQL, db::Dialect::SQLite}) {
    const TStatementTexts& t = StatementTexts(d);
    const std::pair<std::string_view, const std::vector<std::string>*> cases[] = {
        {t.ListInsert, &list}, {t.ListInsertPad4, &listPad4}, {t.SendInsert, &send}, {t.SendInsertPad4, &sendPad4}};
    for (const auto& [text, expected] : cases) {
      SCOPED_TRACE(std::string(text));
      ASSERT_EQ(Columns(text), *expected);
      const auto values = Values(text);
      // Fatal on a mismatch, because the loop below uses one index for both lists.
      ASSERT_EQ(values.size(), expected->size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        // RequestTime is the database's own clock; every other value is bound by its column's name.
        if ((*expected)[i] == "RequestTime") {
          // A colon would mean a bind, so its absence shows that the time does not come from the
          // caller.
          EXPECT_EQ(values[i].find(':'), std::string::npos) << values[i];
        } else {
          // A search rather than an equality, because the bind may stand inside a conversion such
          // as to_date(:Expiretime, ...).
          EXPECT_NE(values[i].find(":" + (*expected)[i]), std::string::npos) << values[i];
        }
      }
    }
  }
}

class StatementTextsTest : public WorldTest {
 protected:
  // The texts follow the backend under test, so one test body checks the SQL of each dialect.
  const TStatementTexts& T() const { return StatementTexts(Dialect()); }

  std::int64_t NextSerial() {
    db::Query q(Service);
    q.SetParamCheck(false);
    q.SetSQL(std::string(T().SendSerial));
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1u);
    // The serial is the first field, read by index, so the column's name may differ between
    // dialects.
    return q.FieldByIndex(0).AsInteger();
  }

  // Writes one list row with fixed contents; expire has the form "2012-06-09 23:59:59", which the
  // statement itself converts to a date.
  void InsertList(bool pad4, const std::string& expire) {
    db::Query q(Gateway);
    q.SetSQL(std::string(pad4 ? T().ListInsertPad4 : T().ListInsert));
    q.SetText("SerialNo", "1001");
    q.SetText("Expiretime", expire);
    // A bound value is stored as it stands, so the two quotes in a row must come back as two;
    // pasted into SQL text they would have become one.
    q.SetText("Title", "标题 'it''s'");
    q.SetText("McontentType", "application/vnd.wap.multipart.related");
    q.SetText("ContentType", "text/plain");
    q.SetText("LargeContent", "<?xml version=\"1.0\" encoding=\"GBK\"?><文档/>");
    q.SetText("Pad3", "106");
    // Bound for the long form alone, since the short text has no such parameter and leaves the
    // column null.
    if (pad4) q.SetText("Pad4", "1001");
    q.Execute();
  }

  // begin and end have the form "2012-06-01". An empty text is bound like any other, and the
  // statement has to turn it into a null date.
  void InsertSend(bool pad4, const std::string& begin, const std::string& end) {
    db::Query q(Gateway);
    q.SetSQL(std::string(pad4 ? T().SendInsertPad4 : T().SendInsert));
    q.SetText("ServiceID", "T0001");
    q.SetText("SMContent", "MMS:1001");
    q.SetText("SendTarget", "13900000001");
    q.SetText("Priority", "1");
    q.SetText("RcompleteTimeBegin", begin);
    q.SetText("RcompleteTimeEnd", end);
    q.SetText("RcompleteHourBegin", "8");
    q.SetText("RcompleteHourEnd", "22");
    q.SetInteger("Roadby", 1);
    q.SetText("SendTargetDesc", "SMCS|20120628||||");
    q.SetText("feevalue", "0");
    q.SetText("Pad3", "106");
    if (pad4) q.SetText("Pad4", "1001");
    q.Execute();
  }

  // Text of a date or date-time column, the same form on both backends.
  std::string DateText(const std::string& column, const std::string& table) {
    const std::string expr = GetParam() != TBackend::SQLite ? "to_char(" + column + ", 'YYYY-MM-DD HH24:MI:SS')"
                                                            : "datetime(" + column + ")";
    // Takes the first row, so the table must hold one. A null becomes the text "NULL", which
    // callers can compare like any other value.
    return QuerySql(World.Gateway, "select " + expr + " from " + table)[0][0].value_or("NULL");
  }

  // The failure select, or its form of the rows above `after` only.
  std::vector<int> FailSelected(const std::string& specialCode, std::optional<int> after = std::nullopt) {
    db::Query q(Gateway);
    // What counts is whether after holds a value, not whether it is zero: 0 would also choose the
    // form with the lower bound.
    q.SetSQL(std::string(after ? T().FailSelectAfter : T().FailSelect));
    q.SetText("SpecialCode", specialCode);
    if (after) q.SetInteger("After", *after);
    q.Open();
    std::vector<int> out;
    // Serials stay in the order the rows arrive, and the tests compare with ascending lists, so
    // order counts as well as membership.
    for (; !q.Eof(); q.Next()) out.push_back(static_cast<int>(q.FieldByName("serialno").AsInteger()));
    return out;
  }
};

TEST_P(StatementTextsTest, SendSerialGivesANewNumberEachCall) {
  const std::int64_t first = NextSerial();
  const std::int64_t second = NextSerial();
  EXPECT_GT(first, 0);
  // Greater, not first + 1: gaps between serials are allowed.
  EXPECT_GT(second, first);
}

TEST_P(StatementTextsTest, BlobUploadKeepsTheBytesUnderTheReturnedSerial) {
  // The given upload text, with the returning clause after it.
  EXPECT_EQ(T().BlobUploadReturning.substr(0, T().BlobUpload.size()), T().BlobUpload);
  // The length argument keeps the zero bytes at both ends, without which the literal would be
  // empty. A digit is appended per round, so each blob has six bytes and differs from the others.
  const std::string bytes("\0\xff\x01\x80\0", 5);
  for (int i = 0; i < 3; ++i) {
    db::Query up(Gateway);
    up.SetSQL(std::string(T().BlobUploadReturning));
    up.SetBytes("bContent", bytes + std::to_string(i));
    std::string serial;
    if (Dialect() == db::Dialect::Oracle) {
      // Oracle returns it into an output bind.
      up.SetOutput("out", 20);
      up.Execute();
      serial = up.OutputText("out").value_or("");
    } else {
      up.Open();
      ASSERT_EQ(up.RecordCount(), 1u);
      serial = up.FieldByName("SerialNo").AsString();
    }
    const auto rows = QuerySql(World.Gateway, "select Content from SM_MMS_Blob where SerialNo = " + serial);
    ASSERT_EQ(rows.size(), 1u);
    // The digit at the end tells the rounds apart: a serial that pointed to an earlier upload
    // would bring back the wrong one.
    EXPECT_EQ(rows[0][0], bytes + std::to_string(i));
  }
}

TEST_P(StatementTextsTest, ListInsertConvertsTheExpiryAndSetsPad4OnlyInItsForm) {
  InsertList(false, "2012-06-09 23:59:59");
  EXPECT_EQ(DateText("Expiretime", "SM_MMS_List"), "2012-06-09 23:59:59");
  // The database fills in this time itself, so there is no fixed value to expect, just that it is
  // not null.
  EXPECT_NE(DateText("RequestTime", "SM_MMS_List"), "NULL");
  auto rows = QuerySql(World.Gateway, "select SerialNo, Title, LargeContent, Pad3, Pad4 from SM_MMS_List");
  const TRow expected = {"1001", "标题 'it''s'", "<?xml version=\"1.0\" encoding=\"GBK\"?><文档/>", "106",
                         std::nullopt};
  EXPECT_EQ(rows.at(0), expected);

  // Emptied so that the row of the long form is the first and sole one when it is read back.
  ExecSql(World.Gateway, "delete from SM_MMS_List");
  InsertList(true, "2012-06-09 23:59:59");
  EXPECT_EQ(QuerySql(World.Gateway, "select Pad4 from SM_MMS_List")[0][0], "1001");
}

TEST_P(StatementTextsTest, SendInsertConvertsTheDatesAndAnEmptyDateIsNull) {
  InsertSend(false, "2012-06-01", "2012-06-09");
  // Cut to the day, because the parameter carries no time of day.
  const std::string day =
      GetParam() != TBackend::SQLite ? "to_char(RcompleteTimeBegin, 'YYYY-MM-DD')" : "date(RcompleteTimeBegin)";
  auto rows =
      QuerySql(World.Gateway, "select " + day + ", Roadby, SMContent, SendTargetDesc, Pad3, Pad4, RequestTime " +
                                  "from SM_Send_SM_List");
  EXPECT_EQ(rows.at(0)[0], "2012-06-01");
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[0][4], "106");
  EXPECT_EQ(rows[0][5], std::nullopt);
  EXPECT_NE(rows[0][6], std::nullopt);

  ExecSql(World.Gateway, "delete from SM_Send_SM_List");
  // The empty end date must be stored as null, neither refused nor turned into some default day.
  InsertSend(true, "2012-06-01", "");
  rows = QuerySql(World.Gateway, "select RcompleteTimeEnd, Pad4 from SM_Send_SM_List");
  EXPECT_EQ(rows.at(0)[0], std::nullopt);
  EXPECT_EQ(rows[0][1], "1001");
}

TEST_P(StatementTextsTest, FailSelectMatchesPad3AndSkipsDoneRows) {
  struct Case {
    std::optional<std::string> Pad3, Pad5;
  };
  // Row serials 1..8 in this order.
  const Case rows[] = {
      {"106", std::nullopt},         // 1: code 106, not done
      {"106", "DONE"},               // 2: done
      {"106", ""},                   // 3: empty pad5 is not done
      {"107", std::nullopt},         // 4: other code
      {std::nullopt, std::nullopt},  // 5: null pad3
      {" ", std::nullopt},           // 6: one blank
      {"", std::nullopt},            // 7: empty pad3
      {"106", "done"},               // 8: only DONE in capitals counts
  };
  // Added one at a time to a fresh table, so the order of the array gives the serials that the
  // expectations name.
  for (const Case& c : rows) {
    TUnsentRow row;
    row.Pad3 = c.Pad3;
    row.Pad5 = c.Pad5;
    AddUnsentRow(World.Gateway, row);
  }
  EXPECT_EQ(FailSelected("106"), (std::vector<int>{1, 3, 8}));
  // Null, empty and a single blank in pad3 all count as "no code", and so do an empty and a blank
  // parameter. That is why both calls find rows 5, 6 and 7.
  EXPECT_EQ(FailSelected(""), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(FailSelected(" "), (std::vector<int>{5, 6, 7}));
  // The bound is exclusive: after 1 the list 1, 3, 8 shrinks to 3, 8, and after 8 nothing is left.
  EXPECT_EQ(FailSelected("106", 1), (std::vector<int>{3, 8}));
  EXPECT_EQ(FailSelected("", 5), (std::vector<int>{6, 7}));
  EXPECT_EQ(FailSelected("106", 8), std::vector<int>{});
  // A quote in the code is a value, not SQL.
  EXPECT_EQ(FailSelected("106' or '1'='1"), std::vector<int>{});

  db::Query mark(Gateway);
  mark.SetSQL(std::string(T().FailMark));
  mark.SetInteger("SerialNo", 3);
  // Execute gives the number of rows changed. One row marked means that 3 leaves the list while 1
  // and 8, with the same code, stay.
  EXPECT_EQ(mark.Execute(), 1);
  EXPECT_EQ(FailSelected("106"), (std::vector<int>{1, 8}));
}

TEST_P(StatementTextsTest, FailSelectReadsAtMostFiftyRows) {
  // Ten rows more than the limit, all matching, so the 50 found come from the limit in the
  // statement and not from a lack of rows.
  for (int i = 0; i < 60; ++i) {
    TUnsentRow row;
    row.Pad3 = "9";
    AddUnsentRow(World.Gateway, row);
  }
  EXPECT_EQ(FailSelected("9").size(), 50u);
}

// Tests written with TEST_P run through this instantiation, once per backend; the plain TESTs
// above run once and need no database.
MMSZOLT_BOTH_BACKENDS(StatementTextsTest);

}  // namespace
}  // namespace mmszolt::test

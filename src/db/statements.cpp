#include "db/statements.h"

namespace mmszolt {

namespace {

// The failure select's first four lines are the same everywhere.
#define MMSZOLT_FAIL_SELECT_HEAD                            \
  "select serialno, serviceid, smcontent, sendtarget, \r\n" \
  "priority, requesttime, roadby, \r\n"                     \
  "sendtime, reporttime, failreason, pad2,pad4 \r\n"        \
  "from sm_unsent_sm_list \r\n"

constexpr std::string_view kFailMark = "update sm_unsent_sm_list set pad5 = 'DONE' where serialno = :SerialNo";
constexpr std::string_view kSendRowCount = "select count(*) from SM_Send_SM_List where SMContent = :SMContent";
constexpr std::string_view kHoldSeconds = "select hold_seconds from v_mms_setting";
constexpr std::string_view kQueuedCount = "select count(*) from t_mms_send where l_serialno = :Serial";
constexpr std::string_view kBlobUpload = "insert into SM_MMS_Blob(Content)  values(:bContent)";
constexpr std::string_view kBlobReadBack = "select max(SerialNo) as SerialNo from SM_MMS_Blob";
#define MMSZOLT_BLOB_UPLOAD "insert into SM_MMS_Blob(Content)  values(:bContent)"
static_assert(kBlobUpload == MMSZOLT_BLOB_UPLOAD);

const TStatementTexts kOracle = {
    "select seq_smssendarchive_sendserial.nextval from dual",
    kBlobUpload,
    MMSZOLT_BLOB_UPLOAD " returning SerialNo into :out",
    kBlobReadBack,
    "insert into SM_MMS_List(SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, "
    "Pad3) values(:SerialNo, sysdate, to_date(:Expiretime, 'YYYY-MM-DD HH24:MI:SS'), :Title, :McontentType, "
    ":ContentType, :LargeContent, :Pad3)",
    "insert into SM_MMS_List(SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, "
    "Pad3, Pad4) values(:SerialNo, sysdate, to_date(:Expiretime, 'YYYY-MM-DD HH24:MI:SS'), :Title, :McontentType, "
    ":ContentType, :LargeContent, :Pad3, :Pad4)",
    "insert into SM_Send_SM_List(ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
    "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad3) values(:ServiceID, "
    ":SMContent, :SendTarget, :Priority, to_date(:RcompleteTimeBegin, 'YYYY-MM-DD'), to_date(:RcompleteTimeEnd, "
    "'YYYY-MM-DD'), :RcompleteHourBegin, :RcompleteHourEnd, :Roadby, :SendTargetDesc, sysdate, :feevalue, :Pad3)",
    "insert into SM_Send_SM_List(ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
    "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad4, Pad3) "
    "values(:ServiceID, :SMContent, :SendTarget, :Priority, to_date(:RcompleteTimeBegin, 'YYYY-MM-DD'), "
    "to_date(:RcompleteTimeEnd, 'YYYY-MM-DD'), :RcompleteHourBegin, :RcompleteHourEnd, :Roadby, :SendTargetDesc, "
    "sysdate, :feevalue, :Pad4, :Pad3)",
    MMSZOLT_FAIL_SELECT_HEAD
    "where nvl(pad5, ' ') <> 'DONE' \r\n"
    "  and nvl(pad3, ' ') = nvl(:SpecialCode, ' ')\r\n"
    "  and rownum <= 50 ",
    MMSZOLT_FAIL_SELECT_HEAD
    "where nvl(pad5, ' ') <> 'DONE' \r\n"
    "  and nvl(pad3, ' ') = nvl(:SpecialCode, ' ')\r\n"
    "  and serialno > :After\r\n"
    "  and rownum <= 50 ",
    kFailMark,
    kSendRowCount,
    kHoldSeconds,
    kQueuedCount,
};

// Oracle stores an empty text as NULL; here nullif gives the empty text the
// same meaning, so that an empty SpecialCode or date behaves as on Oracle.
#define MMSZOLT_FAIL_SELECT_WHERE            \
  MMSZOLT_FAIL_SELECT_HEAD                   \
  "where coalesce(pad5, ' ') <> 'DONE' \r\n" \
  "  and coalesce(nullif(pad3, ''), ' ') = coalesce(nullif(:SpecialCode, ''), ' ')\r\n"
#define MMSZOLT_FAIL_SELECT_STANDARD MMSZOLT_FAIL_SELECT_WHERE "  order by serialno limit 50 "
#define MMSZOLT_FAIL_SELECT_AFTER_STANDARD \
  MMSZOLT_FAIL_SELECT_WHERE                \
  "  and serialno > :After\r\n"            \
  "  order by serialno limit 50 "

const TStatementTexts kPostgreSQL = {
    "select nextval('seq_smssendarchive_sendserial')",
    kBlobUpload,
    MMSZOLT_BLOB_UPLOAD " returning SerialNo",
    {},
    "insert into SM_MMS_List(SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, "
    "Pad3) values(:SerialNo, localtimestamp(0), to_timestamp(nullif(:Expiretime, ''), 'YYYY-MM-DD HH24:MI:SS'), "
    ":Title, :McontentType, :ContentType, :LargeContent, :Pad3)",
    "insert into SM_MMS_List(SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, "
    "Pad3, Pad4) values(:SerialNo, localtimestamp(0), to_timestamp(nullif(:Expiretime, ''), 'YYYY-MM-DD "
    "HH24:MI:SS'), :Title, :McontentType, :ContentType, :LargeContent, :Pad3, :Pad4)",
    "insert into SM_Send_SM_List(ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
    "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad3) values(:ServiceID, "
    ":SMContent, :SendTarget, :Priority, to_date(nullif(:RcompleteTimeBegin, ''), 'YYYY-MM-DD'), "
    "to_date(nullif(:RcompleteTimeEnd, ''), 'YYYY-MM-DD'), :RcompleteHourBegin, :RcompleteHourEnd, :Roadby, "
    ":SendTargetDesc, localtimestamp(0), :feevalue, :Pad3)",
    "insert into SM_Send_SM_List(ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
    "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad4, Pad3) "
    "values(:ServiceID, :SMContent, :SendTarget, :Priority, to_date(nullif(:RcompleteTimeBegin, ''), 'YYYY-MM-DD'), "
    "to_date(nullif(:RcompleteTimeEnd, ''), 'YYYY-MM-DD'), :RcompleteHourBegin, :RcompleteHourEnd, :Roadby, "
    ":SendTargetDesc, localtimestamp(0), :feevalue, :Pad4, :Pad3)",
    MMSZOLT_FAIL_SELECT_STANDARD,
    MMSZOLT_FAIL_SELECT_AFTER_STANDARD,
    kFailMark,
    kSendRowCount,
    kHoldSeconds,
    kQueuedCount,
};

// SQLite has no sequences: the counter row of sys_sequences is advanced and
// read in one statement, which is safe with many connections.
const TStatementTexts kSQLite = {
    "update sys_sequences set value = value + 1 where name = 'seq_smssendarchive_sendserial' returning value as "
    "nextval",
    kBlobUpload,
    MMSZOLT_BLOB_UPLOAD " returning SerialNo",
    {},
    "insert into SM_MMS_List(SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, "
    "Pad3) values(:SerialNo, datetime('now', 'localtime'), datetime(:Expiretime), :Title, :McontentType, "
    ":ContentType, :LargeContent, :Pad3)",
    "insert into SM_MMS_List(SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, "
    "Pad3, Pad4) values(:SerialNo, datetime('now', 'localtime'), datetime(:Expiretime), :Title, :McontentType, "
    ":ContentType, :LargeContent, :Pad3, :Pad4)",
    "insert into SM_Send_SM_List(ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
    "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad3) values(:ServiceID, "
    ":SMContent, :SendTarget, :Priority, date(:RcompleteTimeBegin), date(:RcompleteTimeEnd), :RcompleteHourBegin, "
    ":RcompleteHourEnd, :Roadby, :SendTargetDesc, datetime('now', 'localtime'), :feevalue, :Pad3)",
    "insert into SM_Send_SM_List(ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
    "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad4, Pad3) "
    "values(:ServiceID, :SMContent, :SendTarget, :Priority, date(:RcompleteTimeBegin), date(:RcompleteTimeEnd), "
    ":RcompleteHourBegin, :RcompleteHourEnd, :Roadby, :SendTargetDesc, datetime('now', 'localtime'), :feevalue, "
    ":Pad4, :Pad3)",
    MMSZOLT_FAIL_SELECT_STANDARD,
    MMSZOLT_FAIL_SELECT_AFTER_STANDARD,
    kFailMark,
    kSendRowCount,
    kHoldSeconds,
    kQueuedCount,
};

}  // namespace

const TStatementTexts& StatementTexts(db::Dialect dialect) {
  switch (dialect) {
    case db::Dialect::Oracle:
      return kOracle;
    case db::Dialect::PostgreSQL:
      return kPostgreSQL;
    case db::Dialect::SQLite:
      break;
  }
  return kSQLite;
}

std::string ListExpireTime(const std::string& endDate) {
  return endDate.empty() ? std::string() : endDate + " 23:59:59";
}

}  // namespace mmszolt

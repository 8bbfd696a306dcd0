// The plug-in's own statement texts, one table per SQL dialect (db::Dialect
// picks the table), beside the layer that runs them: the send
// serial, the attachment upload (and the form that returns its serial), the
// gateway's list and send rows, and the failure select and mark. Every outside
// value is a bound parameter; the Oracle texts are those of the production database.
#pragma once

#include <string>
#include <string_view>

#include "db/db.h"

namespace mmszolt {

struct TStatementTexts {
  // One row whose first column is a new send serial on every call.
  std::string_view SendSerial;
  // :bContent, the attachment's bytes.
  std::string_view BlobUpload;
  // BlobUpload followed by a clause that gives back the SerialNo of the row
  // this statement inserted, which no other writer can disturb. PostgreSQL
  // and SQLite: "returning SerialNo", one row whose first column is the
  // serial. Oracle: "returning SerialNo into :out", an output bind.
  std::string_view BlobUploadReturning;
  // The largest SerialNo of SM_MMS_Blob: the upload's own row only while no
  // other writer inserts in between. Kept as the production text for Oracle
  // only; no dialect reads it back any more, since each has a returning form.
  std::string_view BlobReadBack;
  // SM_MMS_List: :SerialNo, :Expiretime (ListExpireTime), :Title,
  // :McontentType, :ContentType, :LargeContent, :Pad3 (and :Pad4); RequestTime
  // is the database's current date and time.
  std::string_view ListInsert;
  std::string_view ListInsertPad4;
  // SM_Send_SM_List: :ServiceID, :SMContent, :SendTarget, :Priority,
  // :RcompleteTimeBegin, :RcompleteTimeEnd (YYYY-MM-DD), :RcompleteHourBegin,
  // :RcompleteHourEnd, :Roadby, :SendTargetDesc, :feevalue, (:Pad4), :Pad3;
  // RequestTime is the database's current date and time.
  std::string_view SendInsert;
  std::string_view SendInsertPad4;
  // At most 50 failed rows not yet DONE whose pad3 equals :SpecialCode (an
  // empty or null value on either side counts as one blank). Seven lines
  // joined by CR LF.
  std::string_view FailSelect;
  // The same rows with serialno above :After only: for the failure-report
  // worker to go on past rows it could not mark.
  std::string_view FailSelectAfter;
  // Marks the failed row :SerialNo as done.
  std::string_view FailMark;
  // The number of send rows whose SMContent is :SMContent: whether a send
  // row whose insert met a lost connection was committed all the same.
  std::string_view SendRowCount;
  // One row, one column: the service database's hold time in seconds
  // (v_mms_setting), after which a handed-out message is pending again.
  std::string_view HoldSeconds;
  // One row, one column: whether the service database's queue still holds
  // the message :Serial (handed out or pending), that is, it is not archived.
  std::string_view QueuedCount;
};

const TStatementTexts& StatementTexts(db::Dialect dialect);

// The list row's :Expiretime for a message's end date: "YYYY-MM-DD 23:59:59",
// or the empty text when there is no end date (a message with a begin date
// only), which every dialect stores as NULL, as it stores the send row's empty
// :RcompleteTimeEnd. " 23:59:59" alone is no date: Oracle, PostgreSQL and
// MariaDB refuse it, and the message would be handed back until given up,
// leaving its uploads in the gateway each time.
std::string ListExpireTime(const std::string& endDate);

}  // namespace mmszolt

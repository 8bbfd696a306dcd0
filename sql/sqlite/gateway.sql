-- The MMS gateway's database (SQLite): the plug-in writes attachments, list
-- rows and send rows, and reads the failed messages back.
pragma journal_mode = wal;

-- Attachments; the gateway numbers them (SerialNo), and the content document
-- refers to them by that number.
create table SM_MMS_Blob (
  SerialNo integer primary key autoincrement,
  Content blob,
  CreateTime text not null default (datetime('now', 'localtime'))
);

-- One MMS body per message, keyed by the send serial.
create table SM_MMS_List (
  ID integer primary key autoincrement,
  SerialNo text not null,
  RequestTime text,
  Expiretime text,
  Title text,
  McontentType text,
  ContentType text,
  LargeContent text,
  Status integer not null default 0,
  Pad1 text,
  Pad2 text,
  Pad3 text,
  Pad4 text,
  Pad5 text
);
create index SM_MMS_List_SerialNo on SM_MMS_List (SerialNo);

-- Delivery requests; SMContent "MMS:<SerialNo>" names the list row.
create table SM_Send_SM_List (
  SerialNo integer primary key autoincrement,
  ServiceID text,
  SMContent text,
  SendTarget text,
  Priority text,
  RcompleteTimeBegin text,
  RcompleteTimeEnd text,
  RcompleteHourBegin text,
  RcompleteHourEnd text,
  Roadby integer,
  SendTargetDesc text,
  RequestTime text,
  feevalue text,
  SendTime text,
  Status integer not null default 0,
  Pad1 text,
  Pad2 text,
  Pad3 text,
  Pad4 text,
  Pad5 text
);

-- Send rows the gateway gave up on; pad5 = 'DONE' once reported back.
create table sm_unsent_sm_list (
  serialno integer primary key autoincrement,
  serviceid text,
  smcontent text,
  sendtarget text,
  priority text,
  requesttime text,
  roadby integer,
  sendtime text,
  reporttime text,
  failreason text,
  pad1 text,
  pad2 text,
  pad3 text,
  pad4 text,
  pad5 text
);

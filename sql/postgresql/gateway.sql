-- The MMS gateway's database (PostgreSQL): the plug-in writes attachments,
-- list rows and send rows, and reads the failed messages back. Names are
-- unquoted, so the plug-in's mixed-case texts fold onto them.

-- Attachments; the gateway numbers them (SerialNo), and the content document
-- refers to them by that number.
create table SM_MMS_Blob (
  SerialNo bigserial primary key,
  Content bytea,
  CreateTime timestamp(0) not null default localtimestamp(0)
);

-- One MMS body per message, keyed by the send serial.
create table SM_MMS_List (
  ID bigserial primary key,
  SerialNo varchar(30) not null,
  RequestTime timestamp(0),
  Expiretime timestamp(0),
  Title varchar(200),
  McontentType varchar(100),
  ContentType varchar(100),
  LargeContent text,
  Status integer not null default 0,
  Pad1 varchar(100),
  Pad2 varchar(100),
  Pad3 varchar(100),
  Pad4 varchar(100),
  Pad5 varchar(100)
);
create index SM_MMS_List_SerialNo on SM_MMS_List (SerialNo);

-- Delivery requests; SMContent "MMS:<SerialNo>" names the list row.
create table SM_Send_SM_List (
  SerialNo bigserial primary key,
  ServiceID varchar(50),
  SMContent varchar(2000),
  SendTarget varchar(50),
  Priority varchar(10),
  RcompleteTimeBegin date,
  RcompleteTimeEnd date,
  RcompleteHourBegin varchar(10),
  RcompleteHourEnd varchar(10),
  Roadby integer,
  SendTargetDesc varchar(200),
  RequestTime timestamp(0),
  feevalue varchar(10),
  SendTime timestamp(0),
  Status integer not null default 0,
  Pad1 varchar(100),
  Pad2 varchar(100),
  Pad3 varchar(100),
  Pad4 varchar(100),
  Pad5 varchar(100)
);

-- Send rows the gateway gave up on; pad5 = 'DONE' once reported back.
create table sm_unsent_sm_list (
  serialno serial primary key,
  serviceid varchar(50),
  smcontent varchar(2000),
  sendtarget varchar(50),
  priority varchar(10),
  requesttime timestamp(0),
  roadby integer,
  sendtime timestamp(0),
  reporttime timestamp(0),
  failreason varchar(500),
  pad1 varchar(100),
  pad2 varchar(100),
  pad3 varchar(100),
  pad4 varchar(100),
  pad5 varchar(100)
);

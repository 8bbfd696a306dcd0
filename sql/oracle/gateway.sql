-- The MMS gateway's database (Oracle): the plug-in writes attachments, list
-- rows and send rows, and reads the failed messages back. Plain statements
-- end with ';', PL/SQL units with a line holding only '/'. Serial columns are
-- filled from a sequence by a trigger when an insert leaves them NULL.

-- Attachments; the gateway numbers them (SerialNo), and the content document
-- refers to them by that number.
create table SM_MMS_Blob (
  SerialNo number(19) primary key,
  Content blob,
  CreateTime date default sysdate not null
);
create sequence seq_SM_MMS_Blob;
create or replace trigger SM_MMS_Blob_serial before insert on SM_MMS_Blob for each row
begin
  if :new.SerialNo is null then
    :new.SerialNo := seq_SM_MMS_Blob.nextval;
  end if;
end;
/

-- One MMS body per message, keyed by the send serial.
create table SM_MMS_List (
  ID number(19) primary key,
  SerialNo varchar2(30 char) not null,
  RequestTime date,
  Expiretime date,
  Title varchar2(200 char),
  McontentType varchar2(100 char),
  ContentType varchar2(100 char),
  LargeContent clob,
  Status number(10) default 0 not null,
  Pad1 varchar2(100 char),
  Pad2 varchar2(100 char),
  Pad3 varchar2(100 char),
  Pad4 varchar2(100 char),
  Pad5 varchar2(100 char)
);
create index SM_MMS_List_SerialNo on SM_MMS_List (SerialNo);
create sequence seq_SM_MMS_List;
create or replace trigger SM_MMS_List_id before insert on SM_MMS_List for each row
begin
  if :new.ID is null then
    :new.ID := seq_SM_MMS_List.nextval;
  end if;
end;
/

-- Delivery requests; SMContent "MMS:<SerialNo>" names the list row.
create table SM_Send_SM_List (
  SerialNo number(19) primary key,
  ServiceID varchar2(50 char),
  SMContent varchar2(2000 char),
  SendTarget varchar2(50 char),
  Priority varchar2(10 char),
  RcompleteTimeBegin date,
  RcompleteTimeEnd date,
  RcompleteHourBegin varchar2(10 char),
  RcompleteHourEnd varchar2(10 char),
  Roadby number(10),
  SendTargetDesc varchar2(200 char),
  RequestTime date,
  feevalue varchar2(10 char),
  SendTime date,
  Status number(10) default 0 not null,
  Pad1 varchar2(100 char),
  Pad2 varchar2(100 char),
  Pad3 varchar2(100 char),
  Pad4 varchar2(100 char),
  Pad5 varchar2(100 char)
);
create sequence seq_SM_Send_SM_List;
create or replace trigger SM_Send_SM_List_serial before insert on SM_Send_SM_List for each row
begin
  if :new.SerialNo is null then
    :new.SerialNo := seq_SM_Send_SM_List.nextval;
  end if;
end;
/

-- Send rows the gateway gave up on; pad5 = 'DONE' once reported back.
create table sm_unsent_sm_list (
  serialno number(10) primary key,
  serviceid varchar2(50 char),
  smcontent varchar2(2000 char),
  sendtarget varchar2(50 char),
  priority varchar2(10 char),
  requesttime date,
  roadby number(10),
  sendtime date,
  reporttime date,
  failreason varchar2(500 char),
  pad1 varchar2(100 char),
  pad2 varchar2(100 char),
  pad3 varchar2(100 char),
  pad4 varchar2(100 char),
  pad5 varchar2(100 char)
);
create sequence seq_sm_unsent_sm_list;
create or replace trigger sm_unsent_sm_list_serial before insert on sm_unsent_sm_list for each row
begin
  if :new.serialno is null then
    :new.serialno := seq_sm_unsent_sm_list.nextval;
  end if;
end;
/

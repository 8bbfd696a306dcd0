-- The service database (SQLite): the platform's pending MMS, their archive,
-- resend and failure bookkeeping, and the packages the plug-in calls.
-- SQLite has no procedures: sys_procedures keeps each one's SQL body, whose
-- statements run in order with the call's parameters bound by name (:p_xxx);
-- the last statement's rows are the result, and its columns named like output
-- parameters set them.
pragma journal_mode = wal;

-- Pending MMS. l_carrier: 0 mobile, 1 unicom, 2 telecom. l_state: 0 pending,
-- 1 handed to a send worker (c_clientip, c_threadno, d_fetchdate say which).
create table t_mms_send (
  l_serialno integer primary key,
  l_childpipe integer not null default 1,
  l_carrier integer not null default 0,
  l_state integer not null default 0,
  c_taskcode text,
  c_mobile text,
  c_subject text,
  c_priority text,
  c_limmitdatebegin text,
  c_limmitdateend text,
  l_limmittimebegin integer,
  l_limmittimeend integer,
  d_createdate text not null default (datetime('now', 'localtime')),
  b_mmscontent blob,
  l_resendcount integer not null default 0,
  c_clientip text,
  c_threadno text,
  d_fetchdate text
);
create index t_mms_send_pick on t_mms_send (l_state, l_childpipe, l_serialno);

-- Archived MMS: every value of sendArchive, and who the message was.
create table t_mms_sendarchive (
  l_id integer primary key,
  c_del text,
  l_serialno integer,
  l_sendserial integer,
  l_order integer,
  c_content text,
  c_user text,
  l_serialmode integer,
  l_serialresidual integer,
  l_spseqint integer,
  c_spseqstr text,
  c_adcontent text,
  l_splitcount integer,
  c_spstatus text,
  l_childpipe integer,
  c_taskcode text,
  c_mobile text,
  d_archivedate text not null default (datetime('now', 'localtime'))
);

-- Resend bookkeeping: one row per message handed back, with its retry count.
create table t_mms_resend (
  l_serialno integer primary key,
  l_retrycount integer not null default 0,
  c_content text,
  l_del integer,
  d_lastresend text
);

-- Failure reports of doFail; c_package tells pkg_sms_up from pkg_sms_up_base.
create table t_sms_fail (
  l_id integer primary key,
  c_package text not null,
  c_taskcode text,
  c_mobile text,
  c_content text,
  c_sendtime text,
  c_reporttime text,
  c_errorcode text,
  c_errorinfo text,
  c_pipe text,
  c_sendserial text,
  d_recorddate text not null default (datetime('now', 'localtime'))
);

-- Publication dates of the packages (c_publisheddate may be NULL).
create table t_package_info (
  c_package text primary key,
  c_publisheddate text
);
insert into t_package_info values ('pkg_sms_send', '20110929');

-- Sequences: a statement "update sys_sequences ... returning" draws the next number.
create table sys_sequences (
  name text primary key collate nocase,
  value integer not null
);
insert into sys_sequences values ('seq_smssendarchive_sendserial', 0);

create table sys_procedures (
  name text primary key collate nocase,
  body text not null
);

-- Hands out up to p_rowcnt pending MMS of channel p_childPipe whose carrier is
-- in p_segment ("0,1,2,"): one statement claims them, so no other worker gets them.
insert into sys_procedures values ('pkg_sms_send.getUnsendSms', '
update t_mms_send
   set l_state = 1, c_clientip = :p_clientip, c_threadno = :p_threadno,
       d_fetchdate = datetime(''now'', ''localtime'')
 where l_serialno in (
       select l_serialno from t_mms_send
        where l_state = 0
          and l_childpipe = cast(:p_childPipe as integer)
          and instr('','' || :p_segment, '','' || l_carrier || '','') > 0
        order by l_serialno
        limit cast(:p_rowcnt as integer))
returning l_serialno, c_taskcode, c_mobile, c_subject, c_priority,
          c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend,
          d_createdate, b_mmscontent;
');

insert into sys_procedures values ('pkg_sms_send.sendArchive', '
insert into t_mms_sendarchive (c_del, l_serialno, l_sendserial, l_order, c_content, c_user,
       l_serialmode, l_serialresidual, l_spseqint, c_spseqstr, c_adcontent, l_splitcount, c_spstatus,
       l_childpipe, c_taskcode, c_mobile)
select :p_del, cast(:p_serial as integer), cast(:p_sendserial as integer), :p_order, :p_content, :p_user,
       :p_serialmode, :p_serialresidual, :p_spseqint, :p_spseqstr, :p_adcontent, :p_splitcount, :p_spstatus,
       (select l_childpipe from t_mms_send where l_serialno = cast(:p_serial as integer)),
       (select c_taskcode from t_mms_send where l_serialno = cast(:p_serial as integer)),
       (select c_mobile from t_mms_send where l_serialno = cast(:p_serial as integer));
delete from t_mms_send where l_serialno = cast(:p_serial as integer) and :p_del = ''1'';
');

insert into sys_procedures values ('pkg_sms_send.ReSend', '
update t_mms_send set l_state = 0, l_resendcount = l_resendcount + 1
 where l_serialno = cast(:p_serial as integer);
insert into t_mms_resend (l_serialno, l_retrycount, c_content, l_del, d_lastresend)
values (cast(:p_serial as integer), 1, :p_content, :p_del, datetime(''now'', ''localtime''))
on conflict (l_serialno) do update
   set l_retrycount = l_retrycount + 1, c_content = excluded.c_content, l_del = excluded.l_del,
       d_lastresend = excluded.d_lastresend;
');

insert into sys_procedures values ('pkg_sms_send.GetPublishedDate', '
select c_publisheddate as p_publishedDate from t_package_info where c_package = ''pkg_sms_send'';
');

insert into sys_procedures values ('pkg_sms_up.doFail', '
insert into t_sms_fail (c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime,
       c_errorcode, c_errorinfo, c_pipe, c_sendserial)
values (''pkg_sms_up'', :p_taskcode, :p_mobile, :p_content, :p_sendtime, :p_reporttime,
       :p_errorcode, :p_errorinfo, :p_pipe, :p_sendserial);
');

insert into sys_procedures values ('pkg_sms_up_base.doFail', '
insert into t_sms_fail (c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime,
       c_errorcode, c_errorinfo, c_pipe, c_sendserial)
values (''pkg_sms_up_base'', :p_taskcode, :p_mobile, :p_content, :p_sendtime, :p_reporttime,
       :p_errorcode, :p_errorinfo, :p_pipe, :p_sendserial);
');

-- The service database (SQLite): the platform's pending MMS, their archive,
-- resend and failure bookkeeping, and the packages the plug-in calls.
-- SQLite has no procedures: sys_procedures keeps each one's SQL body, whose
-- statements run in order, in one transaction, with the call's parameters
-- bound by name (:p_xxx); the last statement's rows are the result, and its
-- columns named like output parameters set them.
--
-- What the queue promises (the same in every shipped service schema):
-- - A message is handed to one worker at a time (l_state 1). A message held
--   longer than hold_seconds is pending again for any worker: its host died.
--   So the only message that reaches the gateway twice is one submitted but
--   not yet archived when its host died (at most one per worker); every
--   other message of a dead host is handed out again and sent once.
-- - ReSend makes a message wait resend_delay_seconds before it is handed out
--   again. The hand-back that reaches resend_limit gives the message up: it
--   is archived with c_spstatus '2' and leaves the queue, so a message that
--   can never be sent is submitted at most resend_limit times.
-- - getUnsendSms with p_rowcnt of 0 or less (or none) hands out a batch of
--   500, the default FetchCnt.
pragma journal_mode = wal;

-- Pending MMS. l_carrier: 0 mobile, 1 unicom, 2 telecom. l_state: 0 pending,
-- 1 handed to a send worker (c_clientip, c_threadno, d_fetchdate say which and
-- when). A pending message is not handed out before d_nextsend (set by ReSend).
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
  d_fetchdate text,
  d_nextsend text
);
create index t_mms_send_pick on t_mms_send (l_state, l_childpipe, l_serialno);

-- Archived MMS: every value of sendArchive, and who the message was.
-- c_spstatus: '0' sent to the gateway, '1' no frames (both from sendArchive),
-- '2' given up by ReSend after resend_limit hand-backs (no send serial).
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

-- Settings of the queue an operator may change; a value that is missing, not
-- a whole number or out of range counts as its default:
--   hold_seconds          600  (1 or more) a handed-out message is pending again
--                              after this long; keep it above the longest batch
--   resend_delay_seconds   30  (0 or more) wait after a hand-back
--   resend_limit            3  (1 or more) the hand-back that reaches it gives up
create table t_mms_setting (
  c_key text primary key,
  c_value text
);
insert into t_mms_setting values ('hold_seconds', '600'), ('resend_delay_seconds', '30'), ('resend_limit', '3');

-- The settings in force: always one row.
create view v_mms_setting as
select coalesce(max(case when c_key = 'hold_seconds' and v >= 1 then v end), 600) as hold_seconds,
       coalesce(max(case when c_key = 'resend_delay_seconds' and v >= 0 then v end), 30) as resend_delay_seconds,
       coalesce(max(case when c_key = 'resend_limit' and v >= 1 then v end), 3) as resend_limit
  from (select c_key, case when trim(c_value, ' ') <> '' and trim(c_value, ' ') not glob '*[^0-9]*'
                            and length(trim(c_value, ' ')) <= 9 then cast(trim(c_value, ' ') as integer) end as v
          from t_mms_setting) s;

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

-- Hands out up to p_rowcnt (500 when it is 0 or less) pending MMS of channel
-- p_childPipe whose carrier is in p_segment ("0,1,2,"), oldest first: one
-- statement claims them, so no other worker gets them. Rows held longer than
-- hold_seconds are first made pending again.
insert into sys_procedures values ('pkg_sms_send.getUnsendSms', '
update t_mms_send set l_state = 0
 where l_state = 1
   and d_fetchdate <= datetime(''now'', ''localtime'', ''-'' || (select hold_seconds from v_mms_setting) || '' seconds'');
update t_mms_send
   set l_state = 1, c_clientip = :p_clientip, c_threadno = :p_threadno,
       d_fetchdate = datetime(''now'', ''localtime'')
 where l_serialno in (
       select l_serialno from t_mms_send
        where l_state = 0
          and (d_nextsend is null or d_nextsend <= datetime(''now'', ''localtime''))
          and l_childpipe = cast(:p_childPipe as integer)
          and instr('','' || :p_segment, '','' || l_carrier || '','') > 0
        order by l_serialno
        limit case when cast(:p_rowcnt as integer) > 0 then cast(:p_rowcnt as integer) else 500 end)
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

-- Hands a message back: pending again after resend_delay_seconds, or, at the
-- resend_limit-th hand-back, archived as given up ('2') and out of the queue.
insert into sys_procedures values ('pkg_sms_send.ReSend', '
update t_mms_send
   set l_state = 0, l_resendcount = l_resendcount + 1,
       d_nextsend = datetime(''now'', ''localtime'', ''+'' || (select resend_delay_seconds from v_mms_setting) || '' seconds'')
 where l_serialno = cast(:p_serial as integer);
insert into t_mms_sendarchive (c_del, l_serialno, c_content, c_spstatus, l_childpipe, c_taskcode, c_mobile)
select cast(:p_del as text), l_serialno, :p_content, ''2'', l_childpipe, c_taskcode, c_mobile
  from t_mms_send
 where l_serialno = cast(:p_serial as integer) and l_resendcount >= (select resend_limit from v_mms_setting);
delete from t_mms_send
 where l_serialno = cast(:p_serial as integer) and l_resendcount >= (select resend_limit from v_mms_setting);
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

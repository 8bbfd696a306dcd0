-- The service database (Oracle): the platform's pending MMS, their archive,
-- resend and failure bookkeeping, and the packages the plug-in calls. Plain
-- statements end with ';', PL/SQL units with a line holding only '/', as
-- SQL*Plus reads them. Serial columns are filled from a sequence by a trigger
-- when an insert leaves them NULL.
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
-- - GetUnSendSms with p_rowcnt of 0 or less (or none) hands out a batch of
--   500, the default FetchCnt.
--
-- Text columns hold n characters (varchar2(n char)), whatever the
-- database's character set: 200 Chinese characters of a subject fit in
-- ZHS16GBK and in AL32UTF8 alike, as they do on the other servers. (A column
-- of 4000 char still holds at most 4,000 bytes under MAX_STRING_SIZE=STANDARD.)
--
-- The MariaDB test server (scripts/mariadb) loads this file with three
-- changes: a line ending in "-- Oracle only" is left out, a comment line
-- starting "--mariadb " stands in for it, and "varchar2(n char)" is read as
-- "varchar2(n)", which MariaDB counts in characters anyway. The swapped lines
-- mark the three things MariaDB does in its own way: returning a procedure's
-- rows (a bare select instead of a ref cursor), adding seconds to a date (an
-- interval instead of a fraction of a day), and the list of the serials a
-- call claimed (a text instead of a collection, which MariaDB cannot query).

-- Pending MMS. l_carrier: 0 mobile, 1 unicom, 2 telecom. l_state: 0 pending,
-- 1 handed to a send worker (c_clientip, c_threadno, d_fetchdate say which and
-- when). A pending message is not handed out before d_nextsend (set by ReSend).
create table t_mms_send (
  l_serialno number(19) primary key,
  l_childpipe number(10) default 1 not null,
  l_carrier number(10) default 0 not null,
  l_state number(10) default 0 not null,
  c_taskcode varchar2(50 char),
  c_mobile varchar2(50 char),
  c_subject varchar2(200 char),
  c_priority varchar2(10 char),
  c_limmitdatebegin varchar2(10 char),
  c_limmitdateend varchar2(10 char),
  l_limmittimebegin number(10),
  l_limmittimeend number(10),
  d_createdate date default sysdate not null,
  b_mmscontent blob,
  l_resendcount number(10) default 0 not null,
  c_clientip varchar2(50 char),
  c_threadno varchar2(10 char),
  d_fetchdate date,
  d_nextsend date
);
create index t_mms_send_pick on t_mms_send (l_state, l_childpipe, l_serialno);
create sequence seq_t_mms_send;
create or replace trigger t_mms_send_serial before insert on t_mms_send for each row
begin
  if :new.l_serialno is null then
    :new.l_serialno := seq_t_mms_send.nextval;
  end if;
end;
/

-- Archived MMS: every value of sendArchive, and who the message was.
-- c_spstatus: '0' sent to the gateway, '1' no frames (both from sendArchive),
-- '2' given up by ReSend after resend_limit hand-backs (no send serial).
create table t_mms_sendarchive (
  l_id number(19) primary key,
  c_del varchar2(10 char),
  l_serialno number(19),
  l_sendserial number(19),
  l_order number(10),
  c_content varchar2(500 char),
  c_user varchar2(50 char),
  l_serialmode number(10),
  l_serialresidual number(10),
  l_spseqint number(10),
  c_spseqstr varchar2(50 char),
  c_adcontent varchar2(4000 char),
  l_splitcount number(10),
  c_spstatus varchar2(10 char),
  l_childpipe number(10),
  c_taskcode varchar2(50 char),
  c_mobile varchar2(50 char),
  d_archivedate date default sysdate not null
);
create sequence seq_t_mms_sendarchive;
create or replace trigger t_mms_sendarchive_id before insert on t_mms_sendarchive for each row
begin
  if :new.l_id is null then
    :new.l_id := seq_t_mms_sendarchive.nextval;
  end if;
end;
/

-- Resend bookkeeping: one row per message handed back, with its retry count.
create table t_mms_resend (
  l_serialno number(19) primary key,
  l_retrycount number(10) default 0 not null,
  c_content varchar2(500 char),
  l_del number(10),
  d_lastresend date
);

-- Failure reports of doFail; c_package tells pkg_sms_up from pkg_sms_up_base.
create table t_sms_fail (
  l_id number(19) primary key,
  c_package varchar2(50 char) not null,
  c_taskcode varchar2(50 char),
  c_mobile varchar2(50 char),
  c_content varchar2(4000 char),
  c_sendtime varchar2(50 char),
  c_reporttime varchar2(50 char),
  c_errorcode varchar2(50 char),
  c_errorinfo varchar2(500 char),
  c_pipe varchar2(10 char),
  c_sendserial varchar2(100 char),
  d_recorddate date default sysdate not null
);
create sequence seq_t_sms_fail;
create or replace trigger t_sms_fail_id before insert on t_sms_fail for each row
begin
  if :new.l_id is null then
    :new.l_id := seq_t_sms_fail.nextval;
  end if;
end;
/

-- Publication dates of the packages (c_publisheddate may be NULL).
create table t_package_info (
  c_package varchar2(50 char) primary key,
  c_publisheddate varchar2(50 char)
);
insert into t_package_info values ('pkg_sms_send', '20110929');

-- Settings of the queue an operator may change; a value that is missing, not
-- a whole number or out of range counts as its default:
--   hold_seconds          600  (1 or more) a handed-out message is pending again
--                              after this long; keep it above the longest batch
--   resend_delay_seconds   30  (0 or more) wait after a hand-back
--   resend_limit            3  (1 or more) the hand-back that reaches it gives up
create table t_mms_setting (
  c_key varchar2(50 char) primary key,
  c_value varchar2(50 char)
);
insert into t_mms_setting values ('hold_seconds', '600');
insert into t_mms_setting values ('resend_delay_seconds', '30');
insert into t_mms_setting values ('resend_limit', '3');
commit;

-- The settings in force: always one row.
create or replace view v_mms_setting as
select nvl(max(case when c_key = 'hold_seconds' and v >= 1 then v end), 600) as hold_seconds,
       nvl(max(case when c_key = 'resend_delay_seconds' and v >= 0 then v end), 30) as resend_delay_seconds,
       nvl(max(case when c_key = 'resend_limit' and v >= 1 then v end), 3) as resend_limit
  from (select c_key, case when regexp_like(c_value, '^ *[0-9]{1,9} *$') then to_number(trim(c_value)) end as v
          from t_mms_setting) s;

create sequence seq_smssendarchive_sendserial;

create or replace package pkg_sms_send as
  -- Hands out up to p_rowcnt (500 when it is 0 or less) pending MMS of
  -- channel p_childPipe whose carrier is in p_segment ("0,1,2,"), oldest
  -- first, as the call's result set. Rows another worker holds are skipped,
  -- so no two workers get the same message; rows held longer than
  -- hold_seconds are first made pending again.
  procedure GetUnSendSms(p_pipe in varchar2, p_childPipe in varchar2, p_clientip in varchar2,
                         p_threadno in varchar2, p_segment in varchar2, p_rowcnt in number,
                         p_mms in varchar2, p_specifypipe in varchar2);
  -- The serials one GetUnSendSms call has claimed, read by its select as a
  -- table (Oracle 12c and later take a collection of a package's type there).
  type t_serials is table of number(19) index by pls_integer; -- Oracle only
  procedure sendArchive(p_del in varchar2, p_serial in varchar2, p_sendserial in varchar2, p_order in number,
                        p_content in varchar2, p_user in varchar2, p_serialmode in number,
                        p_serialresidual in number, p_spseqint in number, p_spseqstr in varchar2,
                        p_adcontent in varchar2, p_splitcount in number, p_spstatus in varchar2);
  -- Hands a message back: pending again after resend_delay_seconds, or, at
  -- the resend_limit-th hand-back, archived as given up ('2') and out of the queue.
  procedure Resend(p_serial in varchar2, p_content in varchar2, p_del in number);
  procedure GetPublishedDate(p_publishedDate out varchar2);
end pkg_sms_send;
/

create or replace package body pkg_sms_send as
  procedure GetUnSendSms(p_pipe in varchar2, p_childPipe in varchar2, p_clientip in varchar2,
                         p_threadno in varchar2, p_segment in varchar2, p_rowcnt in number,
                         p_mms in varchar2, p_specifypipe in varchar2) is
    -- Rows locked by a claim in progress are passed over, not waited for.
    cursor c_pending is
      select l_serialno from t_mms_send
       where l_state = 0
         and (d_nextsend is null or d_nextsend <= sysdate)
         and l_childpipe = to_number(p_childPipe)
         and instr(',' || p_segment, ',' || l_carrier || ',') > 0
       order by l_serialno
         for update skip locked;
    -- Rows held past the hold time; rows another call is changing are left
    -- to the next call rather than waited for.
    cursor c_held(p_before date) is
      select l_serialno from t_mms_send
       where l_state = 1 and d_fetchdate <= p_before
         for update skip locked;
    v_serial number(19);
    v_first number(19);
    v_last number(19);
    v_count number(10) := 0;
    -- The claimed serials: a collection, not a text, which with 500 rows of
    -- long serials would pass the 4,000 bytes that SQL takes of a text.
    v_claimed t_serials; -- Oracle only
    --mariadb v_claimed varchar2(32000) := ',';
    v_now date := sysdate;
    v_hold number(10);
    v_held date;
    v_rowcnt number(10) := p_rowcnt;
    v_rows sys_refcursor; -- Oracle only
  begin
    select hold_seconds into v_hold from v_mms_setting;
    v_held := v_now - v_hold / 86400; -- Oracle only
    --mariadb v_held := v_now - interval v_hold second;
    for r in c_held(v_held) loop
      update t_mms_send set l_state = 0 where l_serialno = r.l_serialno and l_state = 1;
    end loop;
    if v_rowcnt is null or v_rowcnt <= 0 then
      v_rowcnt := 500;
    end if;
    open c_pending;
    loop
      exit when v_count >= v_rowcnt;
      fetch c_pending into v_serial;
      exit when c_pending%notfound;
      -- The row is this call's only if it is still pending when the update
      -- holds it: a server that commits each statement of a procedure on its
      -- own has let go of the cursor's locks by now.
      update t_mms_send
         set l_state = 1, c_clientip = p_clientip, c_threadno = p_threadno, d_fetchdate = v_now
       where l_serialno = v_serial and l_state = 0;
      if sql%rowcount = 1 then
        v_count := v_count + 1;
        if v_first is null then
          v_first := v_serial;
        end if;
        v_last := v_serial;
        v_claimed(v_count) := v_serial; -- Oracle only
        --mariadb v_claimed := v_claimed || v_serial || ',';
      end if;
    end loop;
    close c_pending;
    -- The rows of this claim: those listed, which lie between the first and
    -- the last claimed (rows the same worker still holds from an earlier
    -- call may lie there too).
    open v_rows for -- Oracle only
      select l_serialno, c_taskcode, c_mobile, c_subject, c_priority, c_limmitdatebegin, c_limmitdateend,
             l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent
        from t_mms_send
       where l_serialno between v_first and v_last
         and l_serialno in (select column_value from table(v_claimed)) -- Oracle only
         --mariadb and instr(v_claimed, ',' || l_serialno || ',') > 0
       order by l_serialno;
    dbms_sql.return_result(v_rows); -- Oracle only
  end GetUnSendSms;

  procedure sendArchive(p_del in varchar2, p_serial in varchar2, p_sendserial in varchar2, p_order in number,
                        p_content in varchar2, p_user in varchar2, p_serialmode in number,
                        p_serialresidual in number, p_spseqint in number, p_spseqstr in varchar2,
                        p_adcontent in varchar2, p_splitcount in number, p_spstatus in varchar2) is
    v_serial number(19) := to_number(p_serial);
  begin
    insert into t_mms_sendarchive (c_del, l_serialno, l_sendserial, l_order, c_content, c_user, l_serialmode,
           l_serialresidual, l_spseqint, c_spseqstr, c_adcontent, l_splitcount, c_spstatus, l_childpipe,
           c_taskcode, c_mobile)
    values (p_del, v_serial, to_number(p_sendserial), p_order, p_content, p_user, p_serialmode,
           p_serialresidual, p_spseqint, p_spseqstr, p_adcontent, p_splitcount, p_spstatus,
           (select m.l_childpipe from t_mms_send m where m.l_serialno = v_serial),
           (select m.c_taskcode from t_mms_send m where m.l_serialno = v_serial),
           (select m.c_mobile from t_mms_send m where m.l_serialno = v_serial));
    if p_del = '1' then
      delete from t_mms_send where l_serialno = v_serial;
    end if;
  end sendArchive;

  procedure Resend(p_serial in varchar2, p_content in varchar2, p_del in number) is
    v_serial number(19) := to_number(p_serial);
    v_delay number(10);
    v_limit number(10);
    v_count number(10);
    v_next date;
  begin
    select resend_delay_seconds, resend_limit into v_delay, v_limit from v_mms_setting;
    v_next := sysdate + v_delay / 86400; -- Oracle only
    --mariadb v_next := sysdate + interval v_delay second;
    update t_mms_send set l_state = 0, l_resendcount = l_resendcount + 1, d_nextsend = v_next
     where l_serialno = v_serial;
    select max(l_resendcount) into v_count from t_mms_send where l_serialno = v_serial;
    if v_count >= v_limit then
      insert into t_mms_sendarchive (c_del, l_serialno, c_content, c_spstatus, l_childpipe, c_taskcode, c_mobile)
      values (p_del, v_serial, p_content, '2',
             (select m.l_childpipe from t_mms_send m where m.l_serialno = v_serial),
             (select m.c_taskcode from t_mms_send m where m.l_serialno = v_serial),
             (select m.c_mobile from t_mms_send m where m.l_serialno = v_serial));
      delete from t_mms_send where l_serialno = v_serial;
    end if;
    update t_mms_resend
       set l_retrycount = l_retrycount + 1, c_content = p_content, l_del = p_del, d_lastresend = sysdate
     where l_serialno = v_serial;
    if sql%rowcount = 0 then
      insert into t_mms_resend (l_serialno, l_retrycount, c_content, l_del, d_lastresend)
      values (v_serial, 1, p_content, p_del, sysdate);
    end if;
  end Resend;

  procedure GetPublishedDate(p_publishedDate out varchar2) is
  begin
    select c_publisheddate into p_publishedDate from t_package_info where c_package = 'pkg_sms_send';
  exception
    when no_data_found then
      p_publishedDate := null;
  end GetPublishedDate;
end pkg_sms_send;
/

create or replace package pkg_sms_up as
  procedure doFail(p_taskcode in varchar2, p_mobile in varchar2, p_content in varchar2, p_sendtime in varchar2,
                   p_reporttime in varchar2, p_errorcode in varchar2, p_errorinfo in varchar2,
                   p_pipe in varchar2, p_sendserial in varchar2);
end pkg_sms_up;
/

create or replace package body pkg_sms_up as
  procedure doFail(p_taskcode in varchar2, p_mobile in varchar2, p_content in varchar2, p_sendtime in varchar2,
                   p_reporttime in varchar2, p_errorcode in varchar2, p_errorinfo in varchar2,
                   p_pipe in varchar2, p_sendserial in varchar2) is
  begin
    insert into t_sms_fail (c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime, c_errorcode,
           c_errorinfo, c_pipe, c_sendserial)
    values ('pkg_sms_up', p_taskcode, p_mobile, p_content, p_sendtime, p_reporttime, p_errorcode, p_errorinfo,
           p_pipe, p_sendserial);
  end doFail;
end pkg_sms_up;
/

create or replace package pkg_sms_up_base as
  procedure doFail(p_taskcode in varchar2, p_mobile in varchar2, p_content in varchar2, p_sendtime in varchar2,
                   p_reporttime in varchar2, p_errorcode in varchar2, p_errorinfo in varchar2,
                   p_pipe in varchar2, p_sendserial in varchar2);
end pkg_sms_up_base;
/

create or replace package body pkg_sms_up_base as
  procedure doFail(p_taskcode in varchar2, p_mobile in varchar2, p_content in varchar2, p_sendtime in varchar2,
                   p_reporttime in varchar2, p_errorcode in varchar2, p_errorinfo in varchar2,
                   p_pipe in varchar2, p_sendserial in varchar2) is
  begin
    insert into t_sms_fail (c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime, c_errorcode,
           c_errorinfo, c_pipe, c_sendserial)
    values ('pkg_sms_up_base', p_taskcode, p_mobile, p_content, p_sendtime, p_reporttime, p_errorcode,
           p_errorinfo, p_pipe, p_sendserial);
  end doFail;
end pkg_sms_up_base;
/

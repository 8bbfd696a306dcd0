-- The service database (Oracle): the platform's pending MMS, their archive,
-- resend and failure bookkeeping, and the packages the plug-in calls. Plain
-- statements end with ';', PL/SQL units with a line holding only '/', as
-- SQL*Plus reads them. Serial columns are filled from a sequence by a trigger
-- when an insert leaves them NULL.

-- Pending MMS. l_carrier: 0 mobile, 1 unicom, 2 telecom. l_state: 0 pending,
-- 1 handed to a send worker (c_clientip, c_threadno, d_fetchdate say which).
create table t_mms_send (
  l_serialno number(19) primary key,
  l_childpipe number(10) default 1 not null,
  l_carrier number(10) default 0 not null,
  l_state number(10) default 0 not null,
  c_taskcode varchar2(50),
  c_mobile varchar2(50),
  c_subject varchar2(200),
  c_priority varchar2(10),
  c_limmitdatebegin varchar2(10),
  c_limmitdateend varchar2(10),
  l_limmittimebegin number(10),
  l_limmittimeend number(10),
  d_createdate date default sysdate not null,
  b_mmscontent blob,
  l_resendcount number(10) default 0 not null,
  c_clientip varchar2(50),
  c_threadno varchar2(10),
  d_fetchdate date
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
create table t_mms_sendarchive (
  l_id number(19) primary key,
  c_del varchar2(10),
  l_serialno number(19),
  l_sendserial number(19),
  l_order number(10),
  c_content varchar2(500),
  c_user varchar2(50),
  l_serialmode number(10),
  l_serialresidual number(10),
  l_spseqint number(10),
  c_spseqstr varchar2(50),
  c_adcontent varchar2(4000),
  l_splitcount number(10),
  c_spstatus varchar2(10),
  l_childpipe number(10),
  c_taskcode varchar2(50),
  c_mobile varchar2(50),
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
  c_content varchar2(500),
  l_del number(10),
  d_lastresend date
);

-- Failure reports of doFail; c_package tells pkg_sms_up from pkg_sms_up_base.
create table t_sms_fail (
  l_id number(19) primary key,
  c_package varchar2(50) not null,
  c_taskcode varchar2(50),
  c_mobile varchar2(50),
  c_content varchar2(4000),
  c_sendtime varchar2(50),
  c_reporttime varchar2(50),
  c_errorcode varchar2(50),
  c_errorinfo varchar2(500),
  c_pipe varchar2(10),
  c_sendserial varchar2(100),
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
  c_package varchar2(50) primary key,
  c_publisheddate varchar2(50)
);
insert into t_package_info values ('pkg_sms_send', '20110929');
commit;

create sequence seq_smssendarchive_sendserial;

create or replace package pkg_sms_send as
  -- Hands out up to p_rowcnt pending MMS of channel p_childPipe whose carrier
  -- is in p_segment ("0,1,2,") as the call's result set; rows another worker
  -- holds are skipped, so no two workers get the same message.
  procedure GetUnSendSms(p_pipe in varchar2, p_childPipe in varchar2, p_clientip in varchar2,
                         p_threadno in varchar2, p_segment in varchar2, p_rowcnt in number,
                         p_mms in varchar2, p_specifypipe in varchar2);
  procedure sendArchive(p_del in varchar2, p_serial in varchar2, p_sendserial in varchar2, p_order in number,
                        p_content in varchar2, p_user in varchar2, p_serialmode in number,
                        p_serialresidual in number, p_spseqint in number, p_spseqstr in varchar2,
                        p_adcontent in varchar2, p_splitcount in number, p_spstatus in varchar2);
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
         and l_childpipe = to_number(p_childPipe)
         and instr(',' || p_segment, ',' || l_carrier || ',') > 0
       order by l_serialno
         for update skip locked;
    v_serial number(19);
    v_first number(19);
    v_last number(19);
    v_count number(10) := 0;
    v_now date := sysdate;
    v_rows sys_refcursor; -- Oracle only
  begin
    open c_pending;
    loop
      exit when v_count >= p_rowcnt;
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
      end if;
    end loop;
    close c_pending;
    -- The rows of this claim: serials claimed in order lie between the first
    -- and the last, and every one carries this worker and this moment.
    open v_rows for -- Oracle only
      select l_serialno, c_taskcode, c_mobile, c_subject, c_priority, c_limmitdatebegin, c_limmitdateend,
             l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent
        from t_mms_send
       where l_serialno between v_first and v_last
         and l_state = 1 and c_clientip = p_clientip and c_threadno = p_threadno and d_fetchdate = v_now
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
  begin
    update t_mms_send set l_state = 0, l_resendcount = l_resendcount + 1 where l_serialno = v_serial;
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

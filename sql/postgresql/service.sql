-- The service database (PostgreSQL): the platform's pending MMS, their
-- archive, resend and failure bookkeeping, and the packages the plug-in calls.
-- A package is a schema of functions: inputs named like the plug-in's
-- parameters (names fold to lower case), outputs as OUT parameters. Inputs
-- arrive as untyped text, so they are varchar or integer. The functions are
-- plpgsql, whose statements keep their plans for the session; a language sql
-- body would be planned again on every call.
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

-- Pending MMS. l_carrier: 0 mobile, 1 unicom, 2 telecom. l_state: 0 pending,
-- 1 handed to a send worker (c_clientip, c_threadno, d_fetchdate say which and
-- when). A pending message is not handed out before d_nextsend (set by ReSend).
create table t_mms_send (
  l_serialno bigserial primary key,
  l_childpipe integer not null default 1,
  l_carrier integer not null default 0,
  l_state integer not null default 0,
  c_taskcode varchar(50),
  c_mobile varchar(50),
  c_subject varchar(200),
  c_priority varchar(10),
  c_limmitdatebegin varchar(10),
  c_limmitdateend varchar(10),
  l_limmittimebegin integer,
  l_limmittimeend integer,
  d_createdate timestamp(0) not null default localtimestamp(0),
  b_mmscontent bytea,
  l_resendcount integer not null default 0,
  c_clientip varchar(50),
  c_threadno varchar(10),
  d_fetchdate timestamp(0),
  d_nextsend timestamp(0)
);
create index t_mms_send_pick on t_mms_send (l_state, l_childpipe, l_serialno);

-- Archived MMS: every value of sendArchive, and who the message was.
-- c_spstatus: '0' sent to the gateway, '1' no frames (both from sendArchive),
-- '2' given up by ReSend after resend_limit hand-backs (no send serial).
create table t_mms_sendarchive (
  l_id bigserial primary key,
  c_del varchar(10),
  l_serialno bigint,
  l_sendserial bigint,
  l_order integer,
  c_content varchar(500),
  c_user varchar(50),
  l_serialmode integer,
  l_serialresidual integer,
  l_spseqint integer,
  c_spseqstr varchar(50),
  c_adcontent varchar(4000),
  l_splitcount integer,
  c_spstatus varchar(10),
  l_childpipe integer,
  c_taskcode varchar(50),
  c_mobile varchar(50),
  d_archivedate timestamp(0) not null default localtimestamp(0)
);

-- Resend bookkeeping: one row per message handed back, with its retry count.
create table t_mms_resend (
  l_serialno bigint primary key,
  l_retrycount integer not null default 0,
  c_content varchar(500),
  l_del integer,
  d_lastresend timestamp(0)
);

-- Failure reports of doFail; c_package tells pkg_sms_up from pkg_sms_up_base.
create table t_sms_fail (
  l_id bigserial primary key,
  c_package varchar(50) not null,
  c_taskcode varchar(50),
  c_mobile varchar(50),
  c_content varchar(4000),
  c_sendtime varchar(50),
  c_reporttime varchar(50),
  c_errorcode varchar(50),
  c_errorinfo varchar(500),
  c_pipe varchar(10),
  c_sendserial varchar(100),
  d_recorddate timestamp(0) not null default localtimestamp(0)
);

-- Publication dates of the packages (c_publisheddate may be NULL).
create table t_package_info (
  c_package varchar(50) primary key,
  c_publisheddate varchar(50)
);
insert into t_package_info values ('pkg_sms_send', '20110929');

-- Settings of the queue an operator may change; a value that is missing, not
-- a whole number or out of range counts as its default:
--   hold_seconds          600  (1 or more) a handed-out message is pending again
--                              after this long; keep it above the longest batch
--   resend_delay_seconds   30  (0 or more) wait after a hand-back
--   resend_limit            3  (1 or more) the hand-back that reaches it gives up
create table t_mms_setting (
  c_key varchar(50) primary key,
  c_value varchar(50)
);
insert into t_mms_setting values ('hold_seconds', '600'), ('resend_delay_seconds', '30'), ('resend_limit', '3');

-- The settings in force: always one row.
create view v_mms_setting as
select coalesce(max(case when c_key = 'hold_seconds' and v >= 1 then v end), 600) as hold_seconds,
       coalesce(max(case when c_key = 'resend_delay_seconds' and v >= 0 then v end), 30) as resend_delay_seconds,
       coalesce(max(case when c_key = 'resend_limit' and v >= 1 then v end), 3) as resend_limit
  from (select c_key, case when c_value ~ '^ *[0-9]{1,9} *$' then btrim(c_value)::integer end as v
          from t_mms_setting) s;

create sequence seq_smssendarchive_sendserial;

create schema pkg_sms_send;
create schema pkg_sms_up;
create schema pkg_sms_up_base;

-- Hands out up to p_rowcnt (500 when it is 0 or less) pending MMS of channel
-- p_childPipe whose carrier is in p_segment ("0,1,2,"), oldest first. Rows
-- another worker holds are skipped, so no two workers get the same message;
-- rows held longer than hold_seconds are first made pending again.
create function pkg_sms_send.getunsendsms(
  p_pipe varchar, p_childpipe varchar, p_clientip varchar, p_threadno varchar,
  p_segment varchar, p_rowcnt integer, p_mms varchar, p_specifypipe varchar)
returns table (
  l_serialno bigint, c_taskcode varchar, c_mobile varchar, c_subject varchar, c_priority varchar,
  c_limmitdatebegin varchar, c_limmitdateend varchar, l_limmittimebegin integer, l_limmittimeend integer,
  d_createdate timestamp(0), b_mmscontent bytea)
language plpgsql as $$
#variable_conflict use_column
declare
  v_hold integer;
begin
  select hold_seconds into v_hold from public.v_mms_setting;
  update public.t_mms_send s set l_state = 0
   where s.l_serialno in (
         select h.l_serialno from public.t_mms_send h
          where h.l_state = 1 and h.d_fetchdate <= localtimestamp(0) - make_interval(secs => v_hold)
            for update skip locked);
  return query
  with claimed as (
    update public.t_mms_send s
       set l_state = 1, c_clientip = p_clientip, c_threadno = p_threadno, d_fetchdate = localtimestamp(0)
     where s.l_serialno in (
           select p.l_serialno from public.t_mms_send p
            where p.l_state = 0
              and (p.d_nextsend is null or p.d_nextsend <= localtimestamp(0))
              and p.l_childpipe = p_childpipe::integer
              and position(',' || p.l_carrier || ',' in ',' || coalesce(p_segment, '')) > 0
            order by p.l_serialno
            limit case when p_rowcnt > 0 then p_rowcnt else 500 end
            for update skip locked)
    returning s.l_serialno, s.c_taskcode, s.c_mobile, s.c_subject, s.c_priority,
              s.c_limmitdatebegin, s.c_limmitdateend, s.l_limmittimebegin, s.l_limmittimeend,
              s.d_createdate, s.b_mmscontent)
  select * from claimed order by 1;
end;
$$;

create function pkg_sms_send.sendarchive(
  p_del varchar, p_serial varchar, p_sendserial varchar, p_order integer, p_content varchar,
  p_user varchar, p_serialmode integer, p_serialresidual integer, p_spseqint integer,
  p_spseqstr varchar, p_adcontent varchar, p_splitcount integer, p_spstatus varchar)
returns void
language plpgsql as $$
begin
  insert into public.t_mms_sendarchive (c_del, l_serialno, l_sendserial, l_order, c_content, c_user,
         l_serialmode, l_serialresidual, l_spseqint, c_spseqstr, c_adcontent, l_splitcount, c_spstatus,
         l_childpipe, c_taskcode, c_mobile)
  select p_del, p_serial::bigint, p_sendserial::bigint, p_order, p_content, p_user,
         p_serialmode, p_serialresidual, p_spseqint, p_spseqstr, p_adcontent, p_splitcount, p_spstatus,
         m.l_childpipe, m.c_taskcode, m.c_mobile
    from (select 1) one
    left join public.t_mms_send m on m.l_serialno = p_serial::bigint;
  delete from public.t_mms_send where l_serialno = p_serial::bigint and p_del = '1';
end;
$$;

-- Hands a message back: pending again after resend_delay_seconds, or, at the
-- resend_limit-th hand-back, archived as given up ('2') and out of the queue.
create function pkg_sms_send.resend(p_serial varchar, p_content varchar, p_del integer)
returns void
language plpgsql as $$
declare
  v_set public.v_mms_setting%rowtype;
  v_count integer;
begin
  select * into v_set from public.v_mms_setting;
  update public.t_mms_send
     set l_state = 0, l_resendcount = l_resendcount + 1,
         d_nextsend = localtimestamp(0) + make_interval(secs => v_set.resend_delay_seconds)
   where l_serialno = p_serial::bigint
  returning l_resendcount into v_count;
  if v_count >= v_set.resend_limit then
    insert into public.t_mms_sendarchive (c_del, l_serialno, c_content, c_spstatus, l_childpipe, c_taskcode, c_mobile)
    select p_del::varchar, m.l_serialno, p_content, '2', m.l_childpipe, m.c_taskcode, m.c_mobile
      from public.t_mms_send m where m.l_serialno = p_serial::bigint;
    delete from public.t_mms_send where l_serialno = p_serial::bigint;
  end if;
  insert into public.t_mms_resend as r (l_serialno, l_retrycount, c_content, l_del, d_lastresend)
  values (p_serial::bigint, 1, p_content, p_del, localtimestamp(0))
  on conflict (l_serialno) do update
     set l_retrycount = r.l_retrycount + 1, c_content = excluded.c_content, l_del = excluded.l_del,
         d_lastresend = excluded.d_lastresend;
end;
$$;

create function pkg_sms_send.getpublisheddate(out p_publisheddate varchar)
language plpgsql as $$
begin
  select c_publisheddate into p_publisheddate from public.t_package_info where c_package = 'pkg_sms_send';
end;
$$;

create function pkg_sms_up.dofail(
  p_taskcode varchar, p_mobile varchar, p_content varchar, p_sendtime varchar, p_reporttime varchar,
  p_errorcode varchar, p_errorinfo varchar, p_pipe varchar, p_sendserial varchar)
returns void
language plpgsql as $$
begin
  insert into public.t_sms_fail (c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime,
         c_errorcode, c_errorinfo, c_pipe, c_sendserial)
  values ('pkg_sms_up', p_taskcode, p_mobile, p_content, p_sendtime, p_reporttime,
         p_errorcode, p_errorinfo, p_pipe, p_sendserial);
end;
$$;

create function pkg_sms_up_base.dofail(
  p_taskcode varchar, p_mobile varchar, p_content varchar, p_sendtime varchar, p_reporttime varchar,
  p_errorcode varchar, p_errorinfo varchar, p_pipe varchar, p_sendserial varchar)
returns void
language plpgsql as $$
begin
  insert into public.t_sms_fail (c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime,
         c_errorcode, c_errorinfo, c_pipe, c_sendserial)
  values ('pkg_sms_up_base', p_taskcode, p_mobile, p_content, p_sendtime, p_reporttime,
         p_errorcode, p_errorinfo, p_pipe, p_sendserial);
end;
$$;

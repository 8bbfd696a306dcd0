-- Demo only: the demo's service database gives a message up after its third
-- hand-back (l_state 2), so that messages whose attachments are missing do not
-- circle for ever.
update sys_procedures set body = '
update t_mms_send
   set l_state = case when l_resendcount + 1 >= 3 then 2 else 0 end,
       l_resendcount = l_resendcount + 1
 where l_serialno = cast(:p_serial as integer);
insert into t_mms_resend (l_serialno, l_retrycount, c_content, l_del, d_lastresend)
values (cast(:p_serial as integer), 1, :p_content, :p_del, datetime(''now'', ''localtime''))
on conflict (l_serialno) do update
   set l_retrycount = l_retrycount + 1, c_content = excluded.c_content, l_del = excluded.l_del,
       d_lastresend = excluded.d_lastresend;
' where name = 'pkg_sms_send.ReSend';

-- Demo only: a handed-back message waits one second instead of thirty, so that
-- the messages whose attachments are missing are given up (archived with
-- c_spstatus '2' after resend_limit hand-backs) within the demo's run.
update t_mms_setting set c_value = '1' where c_key = 'resend_delay_seconds';

-- Demo only: the demo gateway refuses numbers beginning with 1990000. It marks
-- the send row as given up and lists it in sm_unsent_sm_list with a reason, as a
-- real gateway does after a failed delivery.
create or replace trigger demo_refuse_numbers before insert on SM_Send_SM_List for each row
begin
  if :new.SendTarget like '1990000%' then
    :new.Status := 9;
    insert into sm_unsent_sm_list (serviceid, smcontent, sendtarget, priority, requesttime, roadby,
           sendtime, reporttime, failreason, pad3, pad4)
    values (:new.ServiceID, :new.SMContent, :new.SendTarget, :new.Priority, :new.RequestTime, :new.Roadby,
            sysdate, sysdate, 'UNDELIV: number refused by the demo gateway', :new.Pad3, :new.Pad4);
  end if;
end;
/

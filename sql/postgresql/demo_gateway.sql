-- Demo only: the demo gateway refuses numbers beginning with 1990000. It marks
-- the send row as given up and lists it in sm_unsent_sm_list with a reason, as a
-- real gateway does after a failed delivery.
create function demo_refuse_numbers() returns trigger language plpgsql as $$
begin
  if new.SendTarget like '1990000%' then
    update SM_Send_SM_List set Status = 9 where SerialNo = new.SerialNo;
    insert into sm_unsent_sm_list (serviceid, smcontent, sendtarget, priority, requesttime, roadby,
           sendtime, reporttime, failreason, pad3, pad4)
    values (new.ServiceID, new.SMContent, new.SendTarget, new.Priority, new.RequestTime, new.Roadby,
            localtimestamp(0), localtimestamp(0),
            'UNDELIV: number refused by the demo gateway', new.Pad3, new.Pad4);
  end if;
  return null;
end;
$$;

create trigger demo_refuse_numbers after insert on SM_Send_SM_List
  for each row execute function demo_refuse_numbers();

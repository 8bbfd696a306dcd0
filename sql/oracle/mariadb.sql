-- For the MariaDB test server only (sql_mode=ORACLE), loaded before
-- service.sql and gateway.sql: the Oracle functions those files and the
-- plug-in's statements use that MariaDB lacks. A real Oracle server needs none
-- of this.

-- to_date with the two formats the texts use; an empty text is NULL, as on Oracle.
create or replace function to_date(p_text in varchar2, p_format in varchar2) return datetime deterministic as
begin
  if p_text is null or p_text = '' then
    return null;
  end if;
  return str_to_date(p_text, replace(replace(replace(replace(replace(replace(upper(p_format),
         'YYYY', '%Y'), 'MM', '%m'), 'DD', '%d'), 'HH24', '%H'), 'MI', '%i'), 'SS', '%s'));
end;
/

-- to_number of an integer text; an empty text is NULL, as on Oracle.
create or replace function to_number(p_text in varchar2) return decimal(38, 0) deterministic as
begin
  if p_text is null or p_text = '' then
    return null;
  end if;
  return cast(p_text as decimal(38, 0));
end;
/

-- regexp_like; Oracle's is a condition, this one a number used as one.
create or replace function regexp_like(p_text in varchar2, p_pattern in varchar2) return int deterministic as
begin
  return p_text regexp p_pattern;
end;
/

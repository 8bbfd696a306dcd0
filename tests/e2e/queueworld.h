// The queue of a host run end to end: pending messages put into the service
// database in one statement, a sending channel in MMSZOLT.ini, and counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "support/testdb.h"

namespace mmszolt::test {

inline std::int64_t Count(const std::string& connStr, const std::string& sql) {
  const auto rows = QuerySql(connStr, sql);
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

// MMSZOLT.ini beside the host: one sending channel on the gateway.
inline void WriteChannel(const std::filesystem::path& bin, const std::string& name, const std::string& gateway,
                         int workers, int fetchCnt) {
  config::TMMSZOLTConfig ini((bin / "MMSZOLT.ini").string());
  auto* pipe = ini.Pipes.Add();
  pipe->PipeNO = 1;
  pipe->PipeName = name;
  pipe->ConnStr = gateway;
  pipe->UseSend = true;
  pipe->SendThreadCnt = workers;
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
  pipe->ScanSendSep = 1;
  pipe->FetchCnt = fetchCnt;
  pipe->QueueLength = 50000;
  pipe->ValidDay = 3;
  ini.Save();
}

// Pending messages 1 to count, each with its own mobile (139 and the serial)
// and one text frame.
inline void FillPending(const std::string& service, TBackend backend, int count) {
  const std::string n = std::to_string(count);
  switch (backend) {
    case TBackend::SQLite:
      ExecSql(service,
              "insert into t_mms_send (l_carrier, c_taskcode, c_mobile, b_mmscontent) with recursive g(n) as "
              "(select 1 union all select n + 1 from g where n < " +
                  n +
                  ") select n % 3, 'T0001', printf('139%08d', n), cast(char(13) || '$framesep$' || char(13) || "
                  "'$frameimage:$' || char(13) || '$framesound:$' || char(13) || 'message ' || n as blob) from g");
      return;
    case TBackend::OdbcMariaDB:
      ExecSql(
          service,
          "insert into t_mms_send (l_serialno, l_carrier, c_taskcode, c_mobile, b_mmscontent) select seq, mod(seq, 3), "
          "'T0001', "
          "concat('139', lpad(seq, 8, '0')), concat(char(13), '$framesep$', char(13), '$frameimage:$', "
          "char(13), '$framesound:$', char(13), 'message ', seq) from seq_1_to_" +
              n);
      return;
    default:
      ExecSql(service,
              "insert into t_mms_send (l_carrier, c_taskcode, c_mobile, b_mmscontent) select n % 3, 'T0001', "
              "'139' || lpad(n::text, 8, '0'), convert_to(chr(13) || '$framesep$' || chr(13) || '$frameimage:$' "
              "|| chr(13) || '$framesound:$' || chr(13) || 'message ' || n, 'UTF8') from generate_series(1, " +
                  n + ") n");
  }
}

}  // namespace mmszolt::test

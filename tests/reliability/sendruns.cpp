#include "reliability/sendruns.h"

#include "mmszolt/format.h"
#include "reliability/pluginhost.h"
#include "support/testdb.h"

namespace mmszolt::reliability {

void FillPending(const std::string& service, int count, int channels, int first) {
  // One statement: one connection and one round trip for any number of rows.
  if (test::IsMariaDb(service)) {
    // MariaDB numbers the rows by its sequence tables; the trigger gives a
    // NULL serial its number.
    test::ExecSql(
        service,
        Format("insert into t_mms_send (l_serialno, l_childpipe, l_carrier, c_taskcode, c_mobile, "
               "c_subject, c_priority, l_limmittimebegin, l_limmittimeend, d_createdate, "
               "b_mmscontent) select null, mod(seq, %d) + 1, mod(seq, 3), 'T0001', '139' || lpad(seq, 8, '0'), "
               "'subject', '1', 8, 22, timestamp '2012-06-28 10:20:30', chr(13) || '$framesep$' || "
               "chr(13) || '$frameimage:$' || chr(13) || '$framesound:$' || chr(13) || 'hello ' || "
               "seq from (select seq + %d as seq from seq_1_to_%d) s",
               channels, first, count));
    return;
  }
  test::ExecSql(service, Format("insert into t_mms_send (l_childpipe, l_carrier, c_taskcode, c_mobile, c_subject, "
                                "c_priority, l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent) "
                                "select (g %% %d) + 1, g %% 3, 'T0001', '139' || lpad(g::text, 8, '0'), 'subject', "
                                "'1', 8, 22, timestamp '2012-06-28 10:20:30', convert_to(chr(13) || '$framesep$' || "
                                "chr(13) || '$frameimage:$' || chr(13) || '$framesound:$' || chr(13) || 'hello ' || "
                                "g::text, 'UTF8') from generate_series(%d, %d) g",
                                channels, first + 1, first + count));
}

TRunTally Tally(const std::string& service, const std::string& gateway) {
  TRunTally t;
  t.Archived = CountOf(service, "select count(*) from t_mms_sendarchive");
  // Counts serials, not surplus rows: one serial archived three times adds 1.
  t.ArchivedTwice = CountOf(service,
                            "select count(*) from (select l_serialno from t_mms_sendarchive group by l_serialno "
                            "having count(*) > 1) d");
  t.HandedBack = CountOf(service, "select count(*) from t_mms_send where l_state = 0");
  // A message still in a worker's hands also matches, so the number means stranded only once the
  // workers have stopped.
  t.Stranded = CountOf(service,
                       "select count(*) from t_mms_send s where s.l_state = 1 and not exists (select 1 from "
                       "t_mms_sendarchive a where a.l_serialno = s.l_serialno)");
  // sum over no rows is NULL; coalesce makes it 0.
  t.Resends = CountOf(service, "select coalesce(sum(l_retrycount), 0) from t_mms_resend");
  t.GatewaySends = CountOf(gateway, "select count(*) from SM_Send_SM_List");
  // Grouping by mobile finds repeats because FillPending gives each row its own number, up to the
  // eight digits lpad keeps.
  t.DeliveredTwice = CountOf(gateway,
                             "select count(*) from (select SendTarget from SM_Send_SM_List group by SendTarget "
                             "having count(*) > 1) d");
  t.GatewayLists = CountOf(gateway, "select count(*) from SM_MMS_List");
  t.ListSerialTwice = CountOf(gateway,
                              "select count(*) from (select SerialNo from SM_MMS_List group by SerialNo having "
                              "count(*) > 1) d");
  return t;
}

// The casts match %lld, since std::int64_t is plain long on some platforms.
std::string Describe(const TRunTally& t) {
  return Format(
      "archived %lld (twice %lld), handed back %lld, stranded %lld, resends %lld, gateway sends %lld "
      "(delivered twice %lld), lists %lld (serial twice %lld)",
      static_cast<long long>(t.Archived), static_cast<long long>(t.ArchivedTwice), static_cast<long long>(t.HandedBack),
      static_cast<long long>(t.Stranded), static_cast<long long>(t.Resends), static_cast<long long>(t.GatewaySends),
      static_cast<long long>(t.DeliveredTwice), static_cast<long long>(t.GatewayLists),
      static_cast<long long>(t.ListSerialTwice));
}

}  // namespace mmszolt::reliability

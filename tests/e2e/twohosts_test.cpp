// Two host programs on one PostgreSQL service database and one gateway, each
// with two channels of four workers: every attachment of every content
// document names the blob that holds that message's own file, and no message
// reaches the gateway twice. The second host spells the gateway's connection
// string differently, as a second machine's configuration would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "mmszolt/format.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::int64_t Count(const std::string& connStr, const std::string& sql) {
  const auto rows = test::QuerySql(connStr, sql);
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

// The bytes of message i's picture and sound: distinct per message and kind,
// with a NUL and a high byte.
std::string Picture(int i) { return std::string("PNG\0\xff", 5) + "picture of message " + std::to_string(i); }
std::string Sound(int i) { return std::string("#!AMR\n\0", 7) + "sound of message " + std::to_string(i); }

void WriteIni(const fs::path& bin, const std::string& gateway) {
  config::TMMSZOLTConfig ini((bin / "MMSZOLT.ini").string());
  for (int pipeNO = 1; pipeNO <= 2; ++pipeNO) {
    auto* pipe = ini.Pipes.Add();
    pipe->PipeNO = pipeNO;
    pipe->PipeName = "channel" + std::to_string(pipeNO);
    pipe->ConnStr = gateway;
    pipe->UseSend = true;
    pipe->SendThreadCnt = 4;
    pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
    pipe->ScanSendSep = 0;
    pipe->FetchCnt = 20;
    pipe->QueueLength = 50000;
    pipe->SpecialCode = "10657";
    pipe->ValidDay = 3;
  }
  ini.Save();
}

// The same gateway, its keys in another order.
std::string Respelled(const std::string& connStr) {
  const auto at = connStr.find(";Database=");
  const auto end = connStr.find(';', at + 1);
  return connStr.substr(0, at) + connStr.substr(end) + connStr.substr(at, end - at);
}

TEST(TwoHosts, EveryBlobIdNamesItsOwnMessagesFile) {
  auto world = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(world);
  test::TTempDir tmp;
  constexpr int Messages = 2000;
  fs::create_directories(tmp.File("files"));
  for (int i = 1; i <= Messages; ++i) {
    std::ofstream(tmp.File("files/p" + std::to_string(i) + ".png"), std::ios::binary) << Picture(i);
    std::ofstream(tmp.File("files/s" + std::to_string(i) + ".amr"), std::ios::binary) << Sound(i);
  }
  // One statement for all messages: message g on channel (g % 2) + 1, mobile
  // 139 followed by g, one frame of its picture, its sound and a text.
  test::ExecSqlArgs(world->Service,
                    Format("insert into t_mms_send (l_childpipe, l_carrier, c_taskcode, c_mobile, c_subject, "
                           "c_priority, l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent) select (g %% "
                           "2) + 1, g %% 3, 'T0001', '139' || lpad(g::text, 8, '0'), 'subject', '1', 8, 22, "
                           "timestamp '2012-06-28 10:20:30', convert_to(chr(13) || '$framesep$' || chr(13) || "
                           "'$frameimage:' || $1 || '/p' || g || '.png$' || chr(13) || '$framesound:' || $1 || '/s' "
                           "|| g || '.amr$' || chr(13) || 'text ' || g, 'UTF8') from generate_series(1, %d) g",
                           Messages),
                    {test::Text(tmp.File("files"))});

  const fs::path binA = e2e::InstallHost(tmp, true, "a");
  const fs::path binB = e2e::InstallHost(tmp, true, "b");
  WriteIni(binA, world->Gateway);
  WriteIni(binB, Respelled(world->Gateway));
  {
    e2e::THostProcess a(binA / "mmszolt-host",
                        {"run", "--service", world->Service, "--log-dir", tmp.File("logA"), "--user", "hostA"},
                        tmp.File("a.out"));
    e2e::THostProcess b(binB / "mmszolt-host",
                        {"run", "--service", world->Service, "--log-dir", tmp.File("logB"), "--user", "hostB"},
                        tmp.File("b.out"));
    const auto deadline = steady_clock::now() + seconds(180);
    while (steady_clock::now() < deadline && a.Running() && b.Running() &&
           Count(world->Service, "select count(*) from t_mms_send") > 0) {
      std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_EQ(Count(world->Service, "select count(*) from t_mms_send"), 0) << "messages left";
    a.Signal(SIGTERM);
    b.Signal(SIGTERM);
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }

  // Both hosts took part.
  EXPECT_GT(Count(world->Service, "select count(*) from t_mms_sendarchive where c_user = 'hostA'"), 0);
  EXPECT_GT(Count(world->Service, "select count(*) from t_mms_sendarchive where c_user = 'hostB'"), 0);
  EXPECT_EQ(Count(world->Service, "select count(*) from t_mms_sendarchive where c_spstatus = '0'"), Messages);

  // Each message reached the gateway once.
  EXPECT_EQ(Count(world->Gateway, "select count(*) from SM_Send_SM_List"), Messages);
  EXPECT_EQ(Count(world->Gateway, "select count(distinct SendTarget) from SM_Send_SM_List"), Messages);

  // Send serial -> message number, from the archive.
  std::map<std::string, int> messageOf;
  for (const auto& row : test::ReadArchive(world->Service)) messageOf[row.SendSerial] = std::stoi(row.Mobile.substr(3));
  std::map<std::string, std::string> blobs;
  for (const auto& row : test::QuerySql(world->Gateway, "select SerialNo, Content from SM_MMS_Blob")) {
    blobs[*row[0]] = row[1].value_or("");
  }
  const std::regex entry("<ContentType>(png|amr)</ContentType>\r\n<Content></Content>\r\n<BlobID>([0-9]+)</BlobID>");
  int documents = 0;
  std::set<std::string> named;
  for (const auto& row : test::QuerySql(world->Gateway, "select SerialNo, LargeContent from SM_MMS_List")) {
    ++documents;
    const auto found = messageOf.find(row[0].value_or(""));
    ASSERT_NE(found, messageOf.end()) << "a document of no archived message: " << row[0].value_or("");
    const int i = found->second;
    const std::string document = row[1].value_or("");
    int entries = 0;
    for (std::sregex_iterator it(document.begin(), document.end(), entry), end; it != end; ++it, ++entries) {
      const std::string kind = (*it)[1];
      const std::string blob = (*it)[2];
      EXPECT_TRUE(named.insert(blob).second) << "blob " << blob << " named twice";
      EXPECT_EQ(blobs[blob], kind == "png" ? Picture(i) : Sound(i)) << "message " << i << " " << kind;
    }
    EXPECT_EQ(entries, 2) << document;
  }
  EXPECT_EQ(documents, Messages);
}

}  // namespace
}  // namespace mmszolt

// The host started on a later day than its log file's lines: whatever state
// it starts its log writer in, that file is archived under its own day and
// today's lines go to SmsService.log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/hostprocess.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostLogDays, RestartOnALaterDayArchivesTheEarlierDaysFile) {
  test::TTempDir tmp;
  fs::create_directories(tmp.File("db"));
  const test::TTestWorld world = test::MakeSqliteWorld(tmp.File("db"));
  const fs::path bin = e2e::InstallHost(tmp);
  // What a host that stopped on 28 June 2012 left behind.
  fs::create_directories(bin / "Log");
  std::ofstream(bin / "Log" / "SmsService.log", std::ios::binary) << "[2012-06-28 23:59:58] last line\r\n";
  // An INI without channels: the plug-in logs a line about it at each start.
  std::ofstream(bin / "MMSZOLT.ini", std::ios::binary) << "no channels here\r\n";
  for (int run = 1; run <= 2; ++run) {
    e2e::THostProcess host(bin / "mmszolt-host", {"run", "--service", world.Service, "--for", "1"}, tmp.File("out"));
    ASSERT_EQ(host.Wait(), 0) << Read(tmp.File("out"));
  }
  EXPECT_EQ(Read(bin / "Log" / "SmsService_20120628.log"), "[2012-06-28 23:59:58] last line\r\n");
  const std::string today = Read(bin / "Log" / "SmsService.log");
  EXPECT_EQ(today.find("2012-06-28"), std::string::npos) << today;
  EXPECT_FALSE(today.empty());
  EXPECT_FALSE(fs::exists(bin / "Log" / "SmsService_.log"));
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(bin / "Log")) ++files;
  EXPECT_EQ(files, 2) << "the second start of the day appends to today's file";
}

}  // namespace
}  // namespace mmszolt

// The host's service connection string given without showing it to other
// users: from a file only its owner may read, or from the environment; a
// password on the command line gets a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/hostprocess.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using e2e::InstallHost;
using e2e::THostProcess;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of its statement, so the text is on file before
// chmod runs. chmod sets the exact mode whatever the umask. ASSERT_EQ needs a void function and on
// failure leaves only this helper, not the calling test.
void WriteFile(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

class HostServiceString : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Tmp.File("db"));
    World = test::MakeSqliteWorld(Tmp.File("db"));
    Bin = InstallHost(Tmp);
    ::unsetenv("MMSZOLT_SERVICE");
  }
  // The environment belongs to the whole test process, so a value set by one test would otherwise
  // reach the next.
  void TearDown() override { ::unsetenv("MMSZOLT_SERVICE"); }
  // Runs the host for a second; its exit code, its output in Out.
  int Run(const std::vector<std::string>& args) {
    THostProcess host(Bin / "mmszolt-host", args, Tmp.File("out"));
    // Waiting first means Out holds the complete output. Each call replaces Out, so check it
    // before the next Run.
    const int code = host.Wait();
    Out = ReadFile(Tmp.File("out"));
    return code;
  }
  test::TTempDir Tmp;
  test::TTestWorld World;
  fs::path Bin;
  std::string Out;
};

TEST_F(HostServiceString, FromAnOwnerOnlyFile) {
  const fs::path file = Tmp.File("service.conn");
  WriteFile(file, World.Service + "\n", 0600);
  EXPECT_EQ(Run({"run", "--service-file", file.string(), "--for", "1"}), 0) << Out;
  EXPECT_NE(Out.find("channels:"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("warning"), std::string::npos) << Out;
}

TEST_F(HostServiceString, FileOthersMayReadIsRefused) {
  const fs::path file = Tmp.File("service.conn");
  // 0644 lets group and others read, 0640 only the group; 0602 lets others write but not read, so
  // write access must be refused too.
  for (const mode_t mode : {0644, 0640, 0602}) {
    WriteFile(file, World.Service, mode);
    EXPECT_EQ(Run({"run", "--service-file", file.string(), "--for", "1"}), 1) << Out;
    EXPECT_NE(Out.find("chmod 600"), std::string::npos) << Out;
  }
  // The mode is now acceptable, so this refusal comes from the content: a lone newline counts as
  // empty.
  WriteFile(file, "\n", 0600);
  EXPECT_EQ(Run({"run", "--service-file", file.string(), "--for", "1"}), 1) << Out;
  EXPECT_NE(Out.find("empty"), std::string::npos) << Out;
  EXPECT_EQ(Run({"run", "--service-file", Tmp.File("none"), "--for", "1"}), 1) << Out;
  // Naming both sources is a usage error, 64, distinct from the 1 for an unusable file.
  EXPECT_EQ(Run({"run", "--service", World.Service, "--service-file", file.string()}), 64) << Out;
}

TEST_F(HostServiceString, FromTheEnvironment) {
  ::setenv("MMSZOLT_SERVICE", World.Service.c_str(), 1);
  EXPECT_EQ(Run({"run", "--for", "1"}), 0) << Out;
  EXPECT_NE(Out.find("channels:"), std::string::npos) << Out;
}

TEST_F(HostServiceString, PasswordOnTheCommandLineIsWarnedAbout) {
  Run({"run", "--service", World.Service + ";Password=hunter2", "--for", "1"});
  EXPECT_NE(Out.find("warning: the password in --service"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("hunter2"), std::string::npos) << "the warning shows the password";
  // The same option without a password stays quiet, which ties the warning to the password and not
  // to --service itself.
  Run({"run", "--service", World.Service, "--for", "1"});
  EXPECT_EQ(Out.find("warning"), std::string::npos) << Out;
}

}  // namespace
}  // namespace mmszolt

// The configuration exports of the built module, loaded by a host program that
// sits beside its own MMSZOLT.ini.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin/plugin_loader.h"
#include "plugin/probe.h"

namespace mmszolt::testplugin {
namespace {

// Checks the built module at two levels. One test loads it into the test process and looks only at
// which symbols resolve. The others start a probe program in a fresh directory, pass it export
// calls as words, and compare the lines it prints with the expected text. Each run is a new
// process, so configuration the module has already read cannot carry over from one case to the
// next.
TEST(PluginLoader, ResolvesTheSeventeenExportsAndNothingElse) {
  TPluginLoader module(PluginPath());
  // The order matters only for the failure message, which prints the index: "export 11" is
  // GetMMSZOLTPipe.
  const bool resolved[] = {module.StartMMSZOLTSendThread != nullptr,
                           module.MMSZOLTSendThreadIsRun != nullptr,
                           module.GetMMSZOLTSendCount != nullptr,
                           module.StopMMSZOLTSendThread != nullptr,
                           module.FreeMMSZOLTSendThread != nullptr,
                           module.StartSPMMSZOLTReceiveThread != nullptr,
                           module.SPMMSZOLTReceiveThreadIsRun != nullptr,
                           module.GetSPMMSZOLTUpCount != nullptr,
                           module.GetSPMMSZOLTFailCount != nullptr,
                           module.EndSPMMSZOLTReceiveThread != nullptr,
                           module.FreeSPMMSZOLTReceiveThread != nullptr,
                           module.GetMMSZOLTPipe != nullptr,
                           module.MMSZOLTUseSend != nullptr,
                           module.MMSZOLTProcessFail != nullptr,
                           module.MMSZOLTSet != nullptr,
                           module.GetMMSZOLTVersion != nullptr,
                           module.CheckMMSZOLTVersion != nullptr};
  for (std::size_t i = 0; i < std::size(resolved); ++i) EXPECT_TRUE(resolved[i]) << "export " << i;
  // The string is the mangled name of mmszolt::plugin::Config(), so renaming or moving that
  // function would let this check pass without testing anything.
  EXPECT_EQ(module.Symbol("_ZN7mmszolt6plugin6ConfigEv"), nullptr) << "internal symbols stay hidden";
}

struct TExportCase {
  const char* Name;
  std::string Ini;  // empty: no MMSZOLT.ini at all
  std::string Expected;
};

class ConfigExports : public ::testing::TestWithParam<TExportCase> {};

TEST_P(ConfigExports, AnswerFromTheIniBesideTheHost) {
  const TExportCase& c = GetParam();
  TProbeDir dir;
  if (!c.Ini.empty()) dir.WriteIni(c.Ini);
  // The two pipe calls pass 0 and -12345 and must print the same line: the first argument does not
  // affect the answer.
  const TProbeResult result = dir.Run("pipe pipe:-12345 usesend processfail");
  EXPECT_EQ(result.Status, 0) << result.Output;
  EXPECT_EQ(result.Output, c.Expected);
}

// In TwoChannels the name "A,B;C" comes out as "ABC", since comma and semicolon separate the
// fields and channels of the answer. ProcessFail=1 on one channel is enough for processfail:1.
// SendingOnly shows that a lower-case section without a number counts and that UseSend=2 is true.
// In NoChannels a PipeNO outside a channel section is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigExports,
    ::testing::Values(TExportCase{"TwoChannels",
                                  "[General]\r\nx=1\r\n[PipeSet1]\r\nPipeNO=1\r\nPipeName=A,B;C\r\nProcessFail=1\r\n"
                                  "[PipeSet2]\r\nPipeNO=2\r\nPipeName=D\r\nUseSend=0\r\n",
                                  "pipe:1,ABC;2,D\npipe:1,ABC;2,D\nusesend:0\nprocessfail:1\n"},
                      TExportCase{"SendingOnly", "[pipeset]\nPipeName=x\nUseSend=2\n",
                                  "pipe:1,x\npipe:1,x\nusesend:1\nprocessfail:0\n"},
                      TExportCase{"NoChannels", "[General]\nPipeNO=1\n", "pipe:\npipe:\nusesend:0\nprocessfail:0\n"},
                      TExportCase{"NoFile", "", "pipe:\npipe:\nusesend:0\nprocessfail:0\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Loading the module reads nothing: the file is read by the first export that
// needs it, inside a call of the host, where no error can end the process.
TEST(ConfigExportsLoad, TheFileIsReadAtTheFirstCallNotAtLoad) {
  TProbeDir dir;
  dir.WriteIni("[PipeSet1]\nPipeNO=1\nPipeName=gone\n");
  // The probe loads the module before it runs any command, so rmini deletes the file between load
  // and first read. A read at load would print "pipe:1,gone".
  const TProbeResult result = dir.Run("rmini pipe");
  EXPECT_EQ(result.Status, 0) << result.Output;
  EXPECT_EQ(result.Output, "rmini\npipe:\n");
}

// The file is the one beside the host's executable, not the one beside the module.
TEST(ConfigExportsPath, ReadsTheIniBesideTheExecutable) {
  TProbeDir dir;
  dir.WriteIni("[PipeSet1]\nPipeNO=1\nPipeName=host\n");
  const std::filesystem::path lib = dir.Dir.FsPath() / "lib";
  std::filesystem::create_directory(lib);
  std::filesystem::rename(dir.File("SPMMSZOLT.so"), lib / "SPMMSZOLT.so");
  // A decoy: reading the file beside the module would give "pipe:9,module".
  test::WriteBytes((lib / "MMSZOLT.ini").string(), "[PipeSet1]\nPipeNO=9\nPipeName=module\n");
  // The probe accepts --plugin= only as its first argument; later it would be an unknown command.
  const TProbeResult result = dir.Run("--plugin=" + (lib / "SPMMSZOLT.so").string() + " pipe");
  EXPECT_EQ(result.Output, "pipe:1,host\n");
}

}  // namespace
}  // namespace mmszolt::testplugin

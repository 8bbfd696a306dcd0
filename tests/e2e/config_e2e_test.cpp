// mmszolt-host config as an operator runs it, on a private X server: it says
// where it saved the channels, that nothing was saved, or why the dialog
// could not open or save, and its exit code tells failure apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "support/files.h"
#include "ui/xvfb.h"

namespace mmszolt::e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class HostConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RunCommand("command -v xdotool >/dev/null && echo yes") != "yes\n")
      GTEST_SKIP() << "*** xdotool missing: run scripts/setup ***";
    try {
      Xvfb = std::make_unique<test::TXvfb>();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "*** Xvfb unavailable: " << e.what() << " ***";
    }
    Bin = InstallHost(Tmp);
    config::TMMSZOLTConfig store((Bin / "MMSZOLT.ini").string());
    config::TMMSZOLTSetItem item;
    item.PipeNO = 1;
    item.PipeName = "Alpha";
    item.SendMobile = item.SendUnicome = item.SendTelecom = true;
    item.SendThreadCnt = 1;
    item.FetchCnt = 500;
    store.Pipes.Add()->Assign(&item);
    store.Save();
  }

  // The dialog's window, once it is on the screen.
  std::string Dialog() const {
    std::string id;
    test::WaitFor([&] {
      id = test::RunCommand("xdotool search --onlyvisible --classname '^MMSZOLTSet$' 2>/dev/null | head -n 1");
      return !id.empty();
    });
    if (!id.empty()) id.pop_back();
    return id;
  }
  void Click(const std::string& window, int x, int y) const {
    test::RunCommand("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                     " click 1");
  }

  test::TTempDir Tmp;
  std::unique_ptr<test::TXvfb> Xvfb;
  fs::path Bin;
};

TEST_F(HostConfig, OkSaysWhereItSaved) {
  THostProcess host(Bin / "mmszolt-host", {"config"}, Tmp.File("out"));
  const std::string dialog = Dialog();
  ASSERT_FALSE(dialog.empty()) << ReadFile(Tmp.File("out"));
  Click(dialog, 252, 393);  // 确定
  EXPECT_EQ(host.Wait(), 0);
  const std::string out = ReadFile(Tmp.File("out"));
  EXPECT_NE(out.find("saved the channels to " + (Bin / "MMSZOLT.ini").string()), std::string::npos) << out;
}

TEST_F(HostConfig, CancelSaysNothingWasSaved) {
  const std::string before = ReadFile(Bin / "MMSZOLT.ini");
  THostProcess host(Bin / "mmszolt-host", {"config"}, Tmp.File("out"));
  const std::string dialog = Dialog();
  ASSERT_FALSE(dialog.empty()) << ReadFile(Tmp.File("out"));
  test::RunCommand("xdotool windowfocus --sync " + dialog + " key Escape");
  EXPECT_EQ(host.Wait(), 0);
  const std::string out = ReadFile(Tmp.File("out"));
  EXPECT_NE(out.find("closed without saving; " + (Bin / "MMSZOLT.ini").string() + " is unchanged"), std::string::npos)
      << out;
  EXPECT_EQ(ReadFile(Bin / "MMSZOLT.ini"), before);
}

// An icon file that cannot be read keeps the dialog from opening.
TEST_F(HostConfig, ADialogThatCannotOpenIsAFailureWithItsReason) {
  std::ofstream(Bin / "zqico.ico") << "not an icon";
  THostProcess host(Bin / "mmszolt-host", {"config"}, Tmp.File("out"));
  EXPECT_EQ(host.Wait(), 1);
  const std::string out = ReadFile(Tmp.File("out"));
  EXPECT_NE(out.find(U8(u8"设置ZOLT彩信接口出错: ")), std::string::npos) << out;
  EXPECT_NE(out.find("zqico.ico"), std::string::npos) << out;
  EXPECT_NE(out.find("not saved"), std::string::npos) << out;
}

// A file the store cannot write: OK shows the error, the operator gives up,
// and the host says why nothing was saved.
TEST_F(HostConfig, ASaveThatFailsIsAFailureWithItsReason) {
  // A directory in the file's place (root would write a read-only file all the same).
  fs::remove(Bin / "MMSZOLT.ini");
  fs::create_directory(Bin / "MMSZOLT.ini");
  THostProcess host(Bin / "mmszolt-host", {"config"}, Tmp.File("out"));
  const std::string dialog = Dialog();
  ASSERT_FALSE(dialog.empty()) << ReadFile(Tmp.File("out"));
  Click(dialog, 252, 393);  // 确定: the save fails, a box says so
  std::string box;
  test::WaitFor([&] {
    box = test::RunCommand("xdotool search --onlyvisible --classname '^mmszolt-msgbox$' 2>/dev/null | head -n 1");
    return !box.empty();
  });
  ASSERT_FALSE(box.empty()) << "no box told of the failed save";
  box.pop_back();
  test::RunCommand("xdotool windowfocus --sync " + box + " key Return");
  test::WaitFor([&] {
    return test::RunCommand("xdotool search --onlyvisible --classname '^mmszolt-msgbox$' 2>/dev/null").empty();
  });
  test::RunCommand("xdotool windowfocus --sync " + dialog + " key Escape");
  EXPECT_EQ(host.Wait(), 1);
  const std::string out = ReadFile(Tmp.File("out"));
  EXPECT_NE(out.find(U8(u8"保存通道配置出错: ")), std::string::npos) << out;
  EXPECT_NE(out.find("the channels were not saved to " + (Bin / "MMSZOLT.ini").string()), std::string::npos) << out;
}

}  // namespace
}  // namespace mmszolt::e2e

// The error path's real message box under a private Xvfb: shown by the built
// SPMMSZOLT.so, owned by the host's window, closed from outside with the
// keyboard; the export then logs and answers false.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/testdb.h"
#include "ui/box_driver.h"
#include "ui/ui.h"
#include "ui/xvfb.h"
#include "version/plugin_host.h"

namespace mmszolt {
namespace {

TEST(CheckVersionBox, ShownOwnedClosedThenLogged) {
  std::unique_ptr<test::TXvfb> xvfb;
  try {
    xvfb = std::make_unique<test::TXvfb>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "Xvfb unavailable: " << e.what();
  }
  test::TTempDir dir;
  const auto world = test::MakeSqliteWorld(dir.Path());
  test::SetPublishedDate(world.Service, std::nullopt);
  test::TVersionPlugin plugin;
  test::TVersionHost host(world.Service, std::filesystem::path(dir.Path()) / "log");
  test::TOwnerWindow owner;

  const auto shot = test::ScreenshotDir() / "version_error_box.png";
  std::filesystem::remove(shot);
  test::TBoxDriver driver("Return", shot);
  const bool result = plugin.CheckVersion(owner.Id32(), &host.Context);
  const std::string seen = driver.Finish();

  EXPECT_FALSE(result);
  EXPECT_NE(seen.find("window id # " + test::Hex(owner.Id32())), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"" + ui::GbkToUtf8("提示") + "\""), std::string::npos) << seen;
  EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
  const auto log = host.TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, LogColorError);
  EXPECT_EQ(log[0].second.rfind("获取pkg_sms_send包的版本信息出错：", 0), 0u) << ui::GbkToUtf8(log[0].second);
  EXPECT_TRUE(host.ConnectionUsable());
}

}  // namespace
}  // namespace mmszolt

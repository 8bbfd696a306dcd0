#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "ui/box_driver.h"
#include "ui/ui.h"
#include "ui/xvfb.h"

namespace mmszolt::ui {
namespace {

using mmszolt::test::Hex;
using mmszolt::test::ScreenshotDir;
using mmszolt::test::TBoxDriver;
using mmszolt::test::TOwnerWindow;
using mmszolt::test::TXvfb;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The real box under a private X server, answered with the keyboard.
TEST(RealBox, ShownOwnedAndAnswered) {
  std::unique_ptr<TXvfb> xvfb;
  try {
    xvfb = std::make_unique<TXvfb>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "Xvfb unavailable: " << e.what();
  }
  ASSERT_TRUE(HasDisplay());
  PrepareToolkit();
  EXPECT_THROW(Fl::fatal("lost %s", "everything"), std::runtime_error);

  TOwnerWindow owner;
  struct Case {
    TMsgButtons Buttons;
    const char* Key;
    TMsgResult Expected;
    const char* Shot;
  };
  const Case cases[] = {
      {TMsgButtons::YesNo, "Return", TMsgResult::Yes, "ui_box_yesno.png"},
      {TMsgButtons::YesNo, "Escape", TMsgResult::No, "ui_box_yesno_escape.png"},
      {TMsgButtons::Ok, "Return", TMsgResult::Ok, "ui_box_ok.png"},
  };
  for (const auto& c : cases) {
    const auto shot = ScreenshotDir() / c.Shot;
    std::filesystem::remove(shot);
    TBoxDriver driver(c.Key, shot);
    const TMsgResult r = MessageBox(owner.Id32(), "是否删除通道1 (mail@host)?", "提示", c.Buttons, TMsgIcon::Question);
    const std::string seen = driver.Finish();
    EXPECT_EQ(r, c.Expected) << c.Key;
    EXPECT_NE(seen.find("window id # " + Hex(owner.Id32())), std::string::npos) << seen;
    EXPECT_NE(seen.find(U8(u8"\"提示\"")), std::string::npos) << seen;
    EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
  }
}

}  // namespace
}  // namespace mmszolt::ui

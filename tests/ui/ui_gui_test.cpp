#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
// fl_draw.H brings Xlib's None and Bool macros, which hide ordinary names.
#undef None
#undef Bool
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
      // Enter presses the button with the focus, not always the first.
      {TMsgButtons::YesNo, "Tab Return", TMsgResult::No, "ui_box_yesno_tab.png"},
      {TMsgButtons::YesNo, "Tab Tab Return", TMsgResult::Yes, "ui_box_yesno_tab_tab.png"},
      {TMsgButtons::Ok, "Escape", TMsgResult::Ok, "ui_box_ok_escape.png"},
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

  // The text is drawn in the width it was measured for: a line that fits is
  // not wrapped (the label keeps a few pixels from each side of its box).
  const std::string question = "确实要删除通道Gateway A of the south 1吗？";  // FLTK wraps at blanks only
  struct TSeen {
    std::string Text;
    int DrawnHeight = -1, LineHeight = 0, BoxHeight = 0;
    Fl_Timeout_Handler Check = nullptr;
  } seen{GbkToUtf8(question)};
  seen.Check = [](void* data) {
    auto* s = static_cast<TSeen*>(data);
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      for (int i = 0; i < w->children(); ++i) {
        Fl_Widget* c = w->child(i);
        if (c->label() == nullptr || s->Text != c->label()) continue;
        fl_font(c->labelfont(), c->labelsize());
        int width = c->w() - 6, height = 0;  // where Fl_Widget::draw_label draws a left-aligned label
        fl_measure(c->label(), width, height);
        s->DrawnHeight = height;
        s->LineHeight = fl_height();
        s->BoxHeight = c->h();
      }
    }
    if (s->DrawnHeight < 0) Fl::repeat_timeout(0.02, s->Check, data);  // until the box is up
  };
  Fl::add_timeout(0.02, seen.Check, &seen);
  TBoxDriver driver("Escape", ScreenshotDir() / "ui_box_question.png");
  EXPECT_EQ(MessageBox(0, question, "信息", TMsgButtons::YesNo, TMsgIcon::Information), TMsgResult::No);
  driver.Finish();
  Fl::remove_timeout(seen.Check, &seen);
  ASSERT_GE(seen.DrawnHeight, 0) << "the text was not found in the box";
  EXPECT_EQ(seen.DrawnHeight, seen.LineHeight) << "the question wraps";
  EXPECT_LE(seen.DrawnHeight, seen.BoxHeight);
}

}  // namespace
}  // namespace mmszolt::ui

// A box with a long text under a private X server: it wraps within two
// thirds of the screen's width and grows in height, and a text taller than
// the screen is cut so that the buttons stay on it.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
// Xlib's None and Bool macros come with FLTK's headers.
#undef None
#undef Bool
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ui/box_driver.h"
#include "ui/ui.h"
#include "ui/xvfb.h"

namespace mmszolt::ui {
namespace {

using mmszolt::test::ScreenshotDir;
using mmszolt::test::TBoxDriver;
using mmszolt::test::TXvfb;

// The box's window as it is on the screen, read from inside while it runs.
struct TBoxSeen {
  int X = 0, Y = 0, W = 0, H = 0;
  std::string Label;  // the longest label in it
  bool Found = false;
  static void Check(void* data) {
    auto* s = static_cast<TBoxSeen*>(data);
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      if (w->xclass() == nullptr || std::string(w->xclass()) != "mmszolt-msgbox" || !w->shown()) continue;
      s->X = w->x(), s->Y = w->y(), s->W = w->w(), s->H = w->h();
      for (int i = 0; i < w->children(); ++i)
        if (w->child(i)->label() != nullptr && std::string(w->child(i)->label()).size() > s->Label.size())
          s->Label = w->child(i)->label();
      s->Found = true;
    }
    if (!s->Found) Fl::repeat_timeout(0.02, &TBoxSeen::Check, data);
  }
};

TBoxSeen Show(const std::string& gbk, const char* shot) {
  TBoxSeen seen;
  Fl::add_timeout(0.02, &TBoxSeen::Check, &seen);
  TBoxDriver driver("Escape", ScreenshotDir() / shot);
  MessageBox(0, gbk, "信息", TMsgButtons::YesNo, TMsgIcon::Information);
  driver.Finish();
  Fl::remove_timeout(&TBoxSeen::Check, &seen);
  return seen;
}

TEST(BoxFit, LongTextsWrapWithinTwoThirdsOfTheScreen) {
  std::unique_ptr<TXvfb> xvfb;
  try {
    xvfb = std::make_unique<TXvfb>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "Xvfb unavailable: " << e.what();
  }
  PrepareToolkit();
  ASSERT_EQ(Fl::w(), 1024);

  // A channel name of 300 characters without a blank.
  const TBoxSeen name = Show("确实要删除通道" + std::string(300, 'N') + "吗？", "ui_box_long_name.png");
  ASSERT_TRUE(name.Found);
  EXPECT_LE(name.W, 1024 * 2 / 3);
  EXPECT_GT(name.H, 100) << "the box did not grow in height";
  EXPECT_TRUE(name.X >= 0 && name.Y >= 0 && name.X + name.W <= 1024 && name.Y + name.H <= 768);

  // Far more text than the screen holds: cut, the buttons still on it.
  std::string huge;
  for (int i = 0; i < 400; ++i) huge += "网关数据库缺少数据表SM_MMS_Blob、SM_MMS_List ";
  const TBoxSeen cut = Show(huge, "ui_box_huge.png");
  ASSERT_TRUE(cut.Found);
  EXPECT_LE(cut.W, 1024 * 2 / 3);
  EXPECT_TRUE(cut.X >= 0 && cut.Y >= 0 && cut.X + cut.W <= 1024 && cut.Y + cut.H <= 768)
      << cut.X << ", " << cut.Y << " " << cut.W << " by " << cut.H;
  EXPECT_EQ(cut.Label.substr(cut.Label.size() - 3), "\xE2\x80\xA6") << "the cut text ends without an ellipsis";
}

}  // namespace
}  // namespace mmszolt::ui

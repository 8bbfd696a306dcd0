/*
 * Checks the GBK and UTF-8 conversions and how the message box behaves without a display. The
 * charset cases convert literals in both directions and feed in broken bytes. The box cases share
 * a fixture that removes DISPLAY, then restores it and clears the hook. Those that open a box
 * check the returned button and either the captured standard error or the arguments a hook
 * received.
 */
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace mmszolt::ui {
namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Literals compile to GBK bytes; u8 literals stay UTF-8.
TEST(Charset, ConvertsBothWays) {
  struct Case {
    std::string Gbk;
    std::string Utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"Provider=SQLite;Data Source=/tmp/a.db", "Provider=SQLite;Data Source=/tmp/a.db"},
      {"提示", U8(u8"提示")},
      {"获取pkg_sms_send包的版本信息出错：x", U8(u8"获取pkg_sms_send包的版本信息出错：x")},
      {"ZOLT彩信通道1发送线程2", U8(u8"ZOLT彩信通道1发送线程2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.Gbk), c.Utf8) << c.Utf8;
    EXPECT_EQ(Utf8ToGbk(c.Utf8), c.Gbk) << c.Utf8;
  }
  // In GBK 提 is CC E1 and 示 is CA BE. Under UTF-8 the literal would have six bytes, and the Gbk
  // column above would hold text that is already converted.
  EXPECT_EQ(std::string("\xCC\xE1\xCA\xBE"), std::string("提示")) << "sources must compile with a GBK charset";
}

TEST(Charset, BadInputBecomesQuestionMarks) {
  // A lone lead byte at the end and a byte GBK does not use.
  EXPECT_EQ(GbkToUtf8("ab\xCC"), "ab?");
  // The literal is split because a hex escape takes every hex digit after it: "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(GbkToUtf8("a\xFF"
                      "b"),
            "a?b");
  // A character GBK has no code for is one '?', however long its UTF-8 form.
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                      "b"),
            "a?b");
  // Two bytes of a three-byte sequence give one '?', not one for each byte.
  EXPECT_EQ(Utf8ToGbk("a\xE6\x8F"), "a?");
  EXPECT_EQ(Utf8ToGbk("\x80x"), "?x");
}

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) Saved = d;
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    // A test's hook may hold references to its locals, so it must not outlive the test.
    SetMessageBoxHook({});
    if (!Saved.empty()) setenv("DISPLAY", Saved.c_str(), 1);
  }
  std::string Saved;
};

TEST_F(NoDisplay, BoxTextGoesToStandardErrorAndReturnsAtOnce) {
  EXPECT_FALSE(HasDisplay());
  struct Case {
    TMsgButtons Buttons;
    TMsgResult Expected;
  };
  // With nobody to ask, an Ok box reports Ok and a YesNo box reports No, so nothing is confirmed
  // by default.
  for (const auto& c : {Case{TMsgButtons::Ok, TMsgResult::Ok}, Case{TMsgButtons::YesNo, TMsgResult::No}}) {
    ::testing::internal::CaptureStderr();
    const TMsgResult r = MessageBox(0x400001, "连接失败: a@b", "提示", c.Buttons, TMsgIcon::Question);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.Expected);
    EXPECT_EQ(err, U8(u8"[提示] 连接失败: a@b\n"));
  }
}

TEST_F(NoDisplay, PrepareToolkitRefusesClearly) {
  try {
    PrepareToolkit();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("display"), std::string::npos) << e.what();
  }
}

TEST_F(NoDisplay, HookAnswersAndEmptyHookRestores) {
  std::string text, caption;
  TMsgButtons buttons = TMsgButtons::Ok;
  TMsgIcon icon = TMsgIcon::None;
  SetMessageBoxHook([&](const std::string& t, const std::string& c, TMsgButtons b, TMsgIcon i) {
    text = t;
    caption = c;
    buttons = b;
    icon = i;
    return TMsgResult::Yes;
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(0, "确认删除?", "提示", TMsgButtons::YesNo, TMsgIcon::Warning), TMsgResult::Yes);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The hook receives the text in GBK as passed, unlike standard error, which gets UTF-8.
  EXPECT_EQ(text, "确认删除?");
  EXPECT_EQ(caption, "提示");
  EXPECT_EQ(buttons, TMsgButtons::YesNo);
  EXPECT_EQ(icon, TMsgIcon::Warning);

  SetMessageBoxHook({});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(0, "x", "y", TMsgButtons::YesNo), TMsgResult::No);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mmszolt::ui

// What the operator types stays with its channel: moving the selection or
// adding a channel keeps it, OK checks and saves it; the connection field
// shows its password masked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "config/dialog/connstr.h"
#include "config/dialog/model.h"
#include "dialog/dialog_fixture.h"
#include "mmszolt/logsink.h"

namespace mmszolt::config::dialog {
namespace {

using test::Channel;
using test::ReadBytes;
using test::ReadChannels;
using test::WriteChannels;

class TypedValues : public ::testing::Test {
 protected:
  std::filesystem::path Ini() const { return Dir.FsPath() / "MMSZOLT.ini"; }

  TfrmMMSZOLTSet& Open(const std::vector<TMMSZOLTSetItem>& channels) {
    WriteChannels(Ini(), channels);
    Form.reset();
    Store = std::make_unique<TMMSZOLTConfig>(Ini().string());
    Form = std::make_unique<TfrmMMSZOLTSet>(*Store, &Host, 0);
    return *Form;
  }

  test::TTempDir Dir;
  test::TBoxRecorder Boxes;
  THostContext Host;
  std::unique_ptr<TMMSZOLTConfig> Store;
  std::unique_ptr<TfrmMMSZOLTSet> Form;
};

// Every way the selection leaves a channel keeps what was typed for it: it is
// shown again when the channel comes back, and saved on OK.
TEST_F(TypedValues, LeavingAChannelKeepsWhatWasTypedForIt) {
  struct Case {
    const char* Name;
    std::function<void(TfrmMMSZOLTSet&)> Leave;
  };
  const Case cases[] = {
      {"click on another channel", [](TfrmMMSZOLTSet& f) { f.lbPipeClick(1); }},
      {"click on the selected one", [](TfrmMMSZOLTSet& f) { f.lbPipeClick(0); }},
      {"click off every line", [](TfrmMMSZOLTSet& f) { f.lbPipeClick(-1); }},
      {"Down key", [](TfrmMMSZOLTSet& f) { f.lbPipeKeyDown(VK_DOWN); }},
      {"Up key on the first line", [](TfrmMMSZOLTSet& f) { f.lbPipeKeyDown(VK_UP); }},
      {"new channel", [](TfrmMMSZOLTSet& f) { f.btnNewBtnClick(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
    f.Fields.PipeName = " Typed ";
    f.Fields.ThreadCnt = "42";
    f.Fields.FetchCnt = "7";
    f.Fields.UseSend = true;
    f.SetDBStrConnection("Provider=SQLite;Data Source=/typed.db");
    c.Leave(f);
    f.lbPipeClick(0);
    EXPECT_EQ(f.Fields.PipeName, " Typed ");
    EXPECT_EQ(f.Fields.ThreadCnt, "42");
    EXPECT_TRUE(f.Fields.UseSend);
    // The other channel keeps its own values.
    f.lbPipeClick(1);
    EXPECT_EQ(f.Fields.PipeName, "Beta");
    f.btnOKClick();
    ASSERT_EQ(f.ModalResult, TModalResult::Ok);
    const auto saved = ReadChannels(Ini());
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0].PipeName, "Typed");
    EXPECT_EQ(saved[0].SendThreadCnt, 42);
    EXPECT_EQ(saved[0].FetchCnt, 7);
    EXPECT_TRUE(saved[0].UseSend);
    EXPECT_EQ(saved[0].ConnStr, "Provider=SQLite;Data Source=/typed.db");
    EXPECT_EQ(saved[1].PipeName, "Beta");
    EXPECT_EQ(saved[1].SendThreadCnt, 2);
    EXPECT_TRUE(Boxes.Boxes.empty());
  }
}

// The operator's own words: a new channel, a name, a connection through the
// editor, "启用彩信发送线程", another new channel, back to the first.
TEST_F(TypedValues, TwoNewChannelsKeepTheirOwnValues) {
  TfrmMMSZOLTSet& f = Open({});
  f.btnNewBtnClick();
  f.Fields.PipeName = "First";
  f.SetDBStrConnection("Provider=PostgreSQL;Host=h;User ID=u;Password=secret");
  f.Fields.UseSend = true;
  f.btnNewBtnClick();
  EXPECT_EQ(f.Fields.PipeName, "ZOLT彩信通道2");
  EXPECT_FALSE(f.Fields.UseSend);
  f.Fields.SpecialCode = "02";
  f.lbPipeClick(0);
  EXPECT_EQ(f.Fields.PipeName, "First");
  EXPECT_EQ(f.Fields.DBStr, "Provider=PostgreSQL;Host=h;User ID=u;Password=******");
  EXPECT_TRUE(f.Fields.UseSend);
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].PipeName, "First");
  EXPECT_EQ(saved[0].ConnStr, "Provider=PostgreSQL;Host=h;User ID=u;Password=secret");
  EXPECT_TRUE(saved[0].UseSend);
  EXPECT_EQ(saved[1].PipeName, "ZOLT彩信通道2");
  EXPECT_EQ(saved[1].SpecialCode, "02");
}

// OK checks the typed values of every channel as it checks the shown one; a
// refusal shows the channel it names and saves nothing.
TEST_F(TypedValues, OkChecksEveryChannelThatWasTypedInto) {
  struct Case {
    const char* Name;
    int Typed;  // the channel typed into, then left for the other
    std::function<void(TPipeFields&)> Type;
    std::string Text;
    TFocus Focus;
  };
  const Case cases[] = {
      {"duplicate name in the first", 0, [](TPipeFields& t) { t.PipeName = "Beta "; }, "通道名称\"Beta\"重复",
       TFocus::edtPipeName},
      {"duplicate name in the second", 1, [](TPipeFields& t) { t.PipeName = "Alpha"; }, "通道名称\"Alpha\"重复",
       TFocus::edtPipeName},
      {"batch of 0", 1, [](TPipeFields& t) { t.FetchCnt = " 00"; }, "取待发数量\"00\"必须大于0", TFocus::edtFetchCnt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Boxes.Boxes.clear();
    TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
    const std::string before = ReadBytes(Ini());
    f.lbPipeClick(c.Typed);
    c.Type(f.Fields);
    f.Fields.ThreadCnt = "9";
    f.lbPipeClick(1 - c.Typed);
    f.btnOKClick();
    EXPECT_EQ(f.ModalResult, TModalResult::None);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, c.Text);
    EXPECT_EQ(f.FocusRequest, c.Focus);
    EXPECT_EQ(f.ItemIndex, c.Typed);
    EXPECT_EQ(f.CurrentIndex, c.Typed);
    EXPECT_EQ(f.Fields.ThreadCnt, "9");  // the typed values, not the copy's
    EXPECT_EQ(ReadBytes(Ini()), before);

    // Corrected where it is shown, OK saves.
    f.FocusRequest = TFocus::None;
    f.Fields.PipeName = "Gamma";
    f.Fields.FetchCnt = "5";
    f.btnOKClick();
    ASSERT_EQ(f.ModalResult, TModalResult::Ok);
    const auto saved = ReadChannels(Ini());
    EXPECT_EQ(saved[c.Typed].PipeName, "Gamma");
    EXPECT_EQ(saved[c.Typed].SendThreadCnt, 9);
    EXPECT_EQ(saved[1 - c.Typed].SendThreadCnt, 2);
  }
}

// Names swapped between two channels, each typed while it was shown, are no
// duplicates: each is checked against the other's name as typed.
TEST_F(TypedValues, SwappedNamesAreNoDuplicates) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  f.Fields.PipeName = "Beta";
  f.lbPipeKeyDown(VK_DOWN);
  f.Fields.PipeName = "Alpha";
  f.lbPipeKeyDown(VK_UP);
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok) << (Boxes.Boxes.empty() ? "" : Boxes.Boxes[0].Text);
  const auto saved = ReadChannels(Ini());
  EXPECT_EQ(saved[0].PipeName, "Beta");
  EXPECT_EQ(saved[1].PipeName, "Alpha");
  EXPECT_EQ(f.ItemIndex, 0);  // the selection the operator left
}

// A sending channel without an operator, typed and left, is refused as a
// saved one is, and becomes the shown channel.
TEST_F(TypedValues, ACarrierlessChannelTypedAndLeftIsRefused) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  const std::string before = ReadBytes(Ini());
  f.lbPipeClick(1);
  f.Fields.UseSend = true;
  f.Fields.SendMobile = f.Fields.SendUnicome = f.Fields.SendTelecom = false;
  f.lbPipeClick(0);
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::None);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "请先选择要发送的手机号码类型再启用发送短信功能！");
  EXPECT_EQ(f.ItemIndex, 1);
  EXPECT_EQ(ReadBytes(Ini()), before);
}

TEST_F(TypedValues, DeletingAChannelDropsOnlyItsOwnTypedValues) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta"), Channel(3, "Gamma")});
  f.Fields.PipeName = "Alpha typed";
  f.lbPipeClick(1);
  f.Fields.PipeName = "Beta typed";
  Boxes.Answers = {ui::TMsgResult::Yes};
  f.btnDelPipeClick();
  EXPECT_EQ(f.Fields.PipeName, "Alpha typed");
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].PipeName, "Alpha typed");
  EXPECT_EQ(saved[1].PipeName, "Gamma");
}

TEST_F(TypedValues, CancelDropsEveryTypedValue) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  const std::string before = ReadBytes(Ini());
  f.Fields.PipeName = "Typed";
  f.lbPipeClick(1);
  f.btnCancelClick();
  EXPECT_EQ(f.ModalResult, TModalResult::Cancel);
  Form.reset();
  EXPECT_EQ(ReadBytes(Ini()), before);
}

// A save that fails goes to the host's log file as well as to the window's
// box: the host is not told how the dialog closed.
TEST_F(TypedValues, AFailedSaveIsWrittenToTheLogFile) {
  TLogSink sink;
  sink.FileWriter.LogDir = Dir.File("log");
  sink.FileWriter.KeepCurrentName = true;
  sink.FileWriter.MaxLines = 1000;
  sink.FileWriter.RollOver();
  Host.LogSink = &sink;
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha")});
  std::filesystem::remove(Ini());
  std::filesystem::create_directory(Ini());
  EXPECT_ANY_THROW(f.btnOKClick());
  Host.LogSink = nullptr;
  const std::string log = ReadBytes(Dir.FsPath() / "log" / "SmsService.log");
  EXPECT_NE(log.find("] 保存通道配置出错: "), std::string::npos) << log;
}

TEST(PasswordMask, MasksEachPasswordAsTheEditorDoes) {
  struct Case {
    std::string Text, Masked;
  };
  const Case cases[] = {
      {"Provider=PostgreSQL;Host=h;Password=secret", "Provider=PostgreSQL;Host=h;Password=******"},
      {"Provider=PostgreSQL;password = \"a;b\" ;Port=1", "Provider=PostgreSQL;password = *** ;Port=1"},
      {"Provider=ODBC;Driver={X};PWD=pw;Password=密码", "Provider=ODBC;Driver={X};PWD=**;Password=**"},
      {"Provider=SQLite;Data Source=/a.db", "Provider=SQLite;Data Source=/a.db"},
      {"Provider=PostgreSQL;Password=", "Provider=PostgreSQL;Password="},
      {"Password='open", "Password=****"},  // unclosed: masked to the end
      {"not a string at all", "not a string at all"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskPassword(c.Text), c.Masked) << c.Text;
    EXPECT_EQ(UnmaskPassword(c.Masked, c.Text), c.Text) << c.Text;
  }
}

TEST(PasswordMask, EditedStringsKeepTheMaskedPasswordAndTakeATypedOne) {
  const std::string real = "Provider=PostgreSQL;Host=h;User ID=u;Password=\"s;cret\"";
  struct Case {
    std::string Shown, Meant;
  };
  const Case cases[] = {
      {"Provider=PostgreSQL;Host=other;User ID=u;Password=******",
       "Provider=PostgreSQL;Host=other;User ID=u;Password=\"s;cret\""},
      {"Provider=PostgreSQL;Password=******;Host=h", "Provider=PostgreSQL;Password=\"s;cret\";Host=h"},
      {"Provider=PostgreSQL;Host=h;User ID=u;Password=new", "Provider=PostgreSQL;Host=h;User ID=u;Password=new"},
      {"Provider=PostgreSQL;Host=h;User ID=u;Password=*****", "Provider=PostgreSQL;Host=h;User ID=u;Password=*****"},
      {"Provider=PostgreSQL;Host=h;User ID=u", "Provider=PostgreSQL;Host=h;User ID=u"},
      {"Provider=PostgreSQL;Host=h;User ID=u;PWD=******", "Provider=PostgreSQL;Host=h;User ID=u;PWD=******"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnmaskPassword(c.Shown, real), c.Meant) << c.Shown;
}

// The field shows the mask; the copy, the store and (scrambled) the file hold
// the whole string.
TEST_F(TypedValues, TheConnectionFieldMasksThePasswordAndTheFileKeepsIt) {
  auto alpha = Channel(1, "Alpha");
  alpha.ConnStr = "Provider=PostgreSQL;Host=db;Port=5432;User ID=zolt;Password=Geheim99";
  TfrmMMSZOLTSet& f = Open({alpha, Channel(2, "Beta")});
  EXPECT_EQ(f.Fields.DBStr, "Provider=PostgreSQL;Host=db;Port=5432;User ID=zolt;Password=********");
  EXPECT_EQ(f.DBStrConnection(), alpha.ConnStr);  // what the editor opens on

  // The rest edited by hand: the password stays.
  f.Fields.DBStr = "Provider=PostgreSQL;Host=db2;Port=5432;User ID=zolt;Password=********";
  f.lbPipeClick(1);
  f.lbPipeClick(0);
  EXPECT_EQ(f.Fields.DBStr, "Provider=PostgreSQL;Host=db2;Port=5432;User ID=zolt;Password=********");
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  EXPECT_EQ(ReadChannels(Ini())[0].ConnStr, "Provider=PostgreSQL;Host=db2;Port=5432;User ID=zolt;Password=Geheim99");
  const std::string file = ReadBytes(Ini());
  EXPECT_EQ(file.find("Geheim99"), std::string::npos) << file;
  EXPECT_EQ(file.find("db2"), std::string::npos) << "the string is scrambled whole: " << file;

  // A new password typed into the field is taken.
  TfrmMMSZOLTSet& g = Open(ReadChannels(Ini()));
  g.Fields.DBStr = "Provider=PostgreSQL;Host=db2;Port=5432;User ID=zolt;Password=Neu";
  g.btnOKClick();
  ASSERT_EQ(g.ModalResult, TModalResult::Ok);
  EXPECT_EQ(ReadChannels(Ini())[0].ConnStr, "Provider=PostgreSQL;Host=db2;Port=5432;User ID=zolt;Password=Neu");
}

}  // namespace
}  // namespace mmszolt::config::dialog

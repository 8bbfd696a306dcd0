// The dialog's logic driven directly, against real INI files.
#include "config/dialog/model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dialog/dialog_fixture.h"
#include "mmszolt/format.h"

namespace mmszolt::config::dialog {
namespace {

using test::Channel;
using test::ReadBytes;
using test::ReadChannels;
using test::WriteBytes;
using test::WriteChannels;

// Drives the form without a window. Store and Form are null until Open or Reopen runs, so a test
// must call one of them before it uses either. Members are destroyed in reverse order: the form
// goes before the store it works on, and the temporary directory goes last.
class DialogModel : public ::testing::Test {
 protected:
  std::filesystem::path Ini() const { return Dir.FsPath() / "MMSZOLT.ini"; }

  // Opens the dialog on the file as it is now.
  TfrmMMSZOLTSet& Open(const std::vector<TMMSZOLTSetItem>& channels) {
    // The file must be on disk before Reopen, because the form fills its list while it is being
    // constructed. The reference returned dies with the next Open or Reopen, which destroys the
    // form; loops therefore take a new one in each round.
    WriteChannels(Ini(), channels);
    return Reopen();
  }
  TfrmMMSZOLTSet& Reopen() {
    // The old form goes first: it was built on *Store, and the next line destroys that store.
    Form.reset();
    Store = std::make_unique<TMMSZOLTConfig>(Ini().string());
    Form = std::make_unique<TfrmMMSZOLTSet>(*Store, &Host, 0);
    return *Form;
  }

  test::TTempDir Dir;
  // Answers holds the replies to coming message boxes, Boxes the ones already shown. The record
  // grows for the whole test, so tests that loop clear it before counting.
  test::TBoxRecorder Boxes;
  THostContext Host;
  std::unique_ptr<TMMSZOLTConfig> Store;
  std::unique_ptr<TfrmMMSZOLTSet> Form;
};

TEST_F(DialogModel, OpeningListsTheFileAndShowsTheFirstChannel) {
  auto a = Channel(3, "Alpha");
  a.Version = 9;
  a.UseSend = true;
  a.SendUnicome = false;
  a.SpStatus = true;
  // Number 3 stands before number 1 on purpose: the list must keep the file's order and not sort
  // by channel number.
  TfrmMMSZOLTSet& f = Open({a, Channel(1, "Beta")});
  // ASSERT rather than EXPECT, since the next lines index into Items and a shorter list must end
  // the test here.
  ASSERT_EQ(f.Items.size(), 2u);
  EXPECT_EQ(f.Items[0].Text, "Alpha");
  EXPECT_EQ(f.Items[1].Text, "Beta");
  EXPECT_EQ(f.ItemIndex, 0);
  EXPECT_EQ(f.CurrentIndex, 0);
  // CurrentPipe is a plain pointer to the object the list entry owns, not a copy of it.
  EXPECT_EQ(f.CurrentPipe, f.Items[0].Pipe.get());
  EXPECT_EQ(f.Items[0].Pipe->Version, 9);
  EXPECT_EQ(f.Fields.PipeNO, "3");
  EXPECT_EQ(f.Fields.PipeName, "Alpha");
  EXPECT_EQ(f.Fields.DBStr, a.ConnStr);
  // The values differ by channel number: 3 gives a batch of 103, where channels 1 and 2 give 101
  // and 102 in later tests. Fields filled from the wrong channel would show.
  EXPECT_EQ(f.Fields.QueueMax, "40003");
  EXPECT_EQ(f.Fields.ThreadCnt, "2");
  EXPECT_EQ(f.Fields.FetchCnt, "103");
  EXPECT_EQ(f.Fields.ScanSendSep, "63");
  EXPECT_EQ(f.Fields.SpecialCode, "03");
  EXPECT_EQ(f.Fields.ValidDay, "2");
  EXPECT_TRUE(f.Fields.UseSend && f.Fields.SendMobile && f.Fields.SendTelecom && f.Fields.SpStatus);
  EXPECT_FALSE(f.Fields.SendUnicome || f.Fields.ProcessFail);
}

TEST_F(DialogModel, OpeningReloadsTheStoreFromTheFile) {
  WriteChannels(Ini(), {Channel(1, "Old")});
  TMMSZOLTConfig store(Ini().string());
  // The store has already read "Old" when the file changes under it, so "New" can reach the fields
  // only if constructing the form loads the file again.
  WriteChannels(Ini(), {Channel(1, "New"), Channel(2, "Other")});
  // Built by hand because Reopen makes a new store as well, which would read the new file by
  // itself and hide a missing reload.
  TfrmMMSZOLTSet f(store, &Host, 0);
  ASSERT_EQ(f.Items.size(), 2u);
  EXPECT_EQ(f.Fields.PipeName, "New");
  EXPECT_EQ(store.Pipes.Count(), 2u);
}

TEST_F(DialogModel, EmptyFileShowsNothingAndOkKeepsItEmpty) {
  WriteBytes(Ini(), "");
  TfrmMMSZOLTSet& f = Reopen();
  EXPECT_TRUE(f.Items.empty());
  EXPECT_EQ(f.ItemIndex, -1);
  EXPECT_EQ(f.CurrentIndex, -1);
  EXPECT_EQ(f.CurrentPipe, nullptr);
  EXPECT_EQ(f.Fields.PipeName, "");
  EXPECT_EQ(f.Fields.ThreadCnt, "");
  EXPECT_FALSE(f.Fields.SendMobile);
  // With no current channel, OK has no fields to check or copy back. It must still succeed,
  // without a message box.
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::Ok);
  EXPECT_TRUE(ReadChannels(Ini()).empty());
  EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(DialogModel, DeletingEveryChannelErasesThemFromTheFileAndKeepsOtherSections) {
  WriteChannels(Ini(), {Channel(1, "Alpha"), Channel(2, "Beta")});
  // The foreign section is put in as raw bytes, and Reopen then reads the file as it stands; Open
  // would write the channels once more first.
  WriteBytes(Ini(), "[General]\r\nKeep=yes\r\n" + ReadBytes(Ini()));
  TfrmMMSZOLTSet& f = Reopen();
  ASSERT_EQ(f.Items.size(), 2u);
  // One answer per delete. The first delete selects the remaining channel, which gives the second
  // click its target.
  Boxes.Answers = {ui::TMsgResult::Yes, ui::TMsgResult::Yes};
  f.btnDelPipeClick();
  f.btnDelPipeClick();
  EXPECT_TRUE(f.Items.empty());
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::Ok);
  // Saving an empty list has to remove the old channel sections. Writing nothing new would leave
  // both channels in the file.
  EXPECT_TRUE(ReadChannels(Ini()).empty());
  const std::string text = ReadBytes(Ini());
  EXPECT_NE(text.find("Keep=yes"), std::string::npos) << text;
}

TEST_F(DialogModel, NewChannelTakesTheSmallestFreeNumberAndTheDefaults) {
  struct Case {
    std::vector<std::int32_t> existing;
    std::int32_t expected;
  };
  // The number is the smallest positive one not in use, whatever the order: {1, 3} and {3, 1} both
  // leave the gap 2, {2} leaves 1, and {1, 2} has no gap and gives 3.
  for (const Case& c : std::vector<Case>{{{}, 1}, {{1, 3}, 2}, {{3, 1}, 2}, {{2}, 1}, {{1, 2}, 3}}) {
    std::vector<TMMSZOLTSetItem> channels;
    for (std::int32_t no : c.existing) channels.push_back(Channel(no, "C" + std::to_string(no)));
    TfrmMMSZOLTSet& f = Open(channels);
    // Asking for the number does not reserve it: the click that follows gets the same one.
    EXPECT_EQ(f.NextPipeNO(), c.expected);
    f.btnNewBtnClick();
    ASSERT_EQ(f.Items.size(), c.existing.size() + 1);
    const std::string name = Format("ZOLT彩信通道%d", c.expected);
    EXPECT_EQ(f.Items.back().Text, name);
    EXPECT_EQ(f.ItemIndex, static_cast<int>(c.existing.size()));
    EXPECT_EQ(f.CurrentPipe, f.Items.back().Pipe.get());
    EXPECT_EQ(f.Fields.PipeNO, std::to_string(c.expected));
    EXPECT_EQ(f.Fields.PipeName, name);
    EXPECT_EQ(f.Fields.DBStr, "");
    EXPECT_EQ(f.Fields.ThreadCnt, "1");
    EXPECT_EQ(f.Fields.QueueMax, "50000");
    EXPECT_EQ(f.Fields.FetchCnt, "500");
    EXPECT_EQ(f.Fields.ScanSendSep, "300");
    EXPECT_EQ(f.Fields.SpecialCode, "");
    EXPECT_EQ(f.Fields.ValidDay, "3");
    // All three operators are ticked while sending is off, so an untouched new channel passes the
    // operator check made at OK.
    EXPECT_TRUE(f.Fields.SendMobile && f.Fields.SendUnicome && f.Fields.SendTelecom);
    EXPECT_FALSE(f.Fields.UseSend || f.Fields.ProcessFail || f.Fields.SpStatus);
    // The store learns of it only at OK.
    EXPECT_EQ(Store->Pipes.Count(), c.existing.size());
    EXPECT_EQ(ReadChannels(Ini()).size(), c.existing.size());
  }
}

TEST_F(DialogModel, OkAppendsNewChannelsAfterTheExistingOnesWithVersionZero) {
  auto c3 = Channel(3, "Three");
  c3.Version = 7;
  auto c1 = Channel(1, "One");
  c1.Version = 200;
  TfrmMMSZOLTSet& f = Open({c3, c1});
  // The first click fills the gap between 1 and 3 with 2. The second must count that unsaved
  // channel as taken and gives 4. Both are appended, so the file ends up in the order 3, 1, 2, 4.
  f.btnNewBtnClick();
  f.btnNewBtnClick();
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0].PipeNO, 3);
  EXPECT_EQ(saved[0].Version, 7);
  EXPECT_EQ(saved[0].ConnStr, c3.ConnStr);
  EXPECT_EQ(saved[1].PipeNO, 1);
  EXPECT_EQ(saved[1].Version, 200);
  EXPECT_EQ(saved[2].PipeNO, 2);
  EXPECT_EQ(saved[3].PipeNO, 4);
  // The second click moved the selection away from the first new channel before OK, yet that
  // channel is saved with its defaults: they are set in the channel itself, not just shown in the
  // fields.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(saved[i].PipeName, Format("ZOLT彩信通道%d", saved[i].PipeNO));
    EXPECT_EQ(saved[i].Version, 0);
    EXPECT_EQ(saved[i].SendThreadCnt, 1);
    EXPECT_EQ(saved[i].QueueLength, 50000);
    EXPECT_EQ(saved[i].FetchCnt, 500);
    EXPECT_EQ(saved[i].ScanSendSep, 300);
    EXPECT_EQ(saved[i].ValidDay, 3);
    EXPECT_TRUE(saved[i].SendMobile && saved[i].SendUnicome && saved[i].SendTelecom);
    EXPECT_FALSE(saved[i].UseSend || saved[i].ProcessFail || saved[i].SpStatus);
  }
}

TEST_F(DialogModel, DeleteAsksByNameAndSelectsTheEntryBefore) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta"), Channel(3, "Gamma")});
  // Starts at the last entry: after the delete index 2 no longer exists, and the selection must
  // step back to 1.
  f.lbPipeClick(2);
  Boxes.Answers = {ui::TMsgResult::No};
  f.btnDelPipeClick();
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "确实要删除通道Gamma吗？");
  EXPECT_EQ(Boxes.Boxes[0].Buttons, ui::TMsgButtons::YesNo);
  EXPECT_EQ(Boxes.Boxes[0].Icon, ui::TMsgIcon::Information);
  EXPECT_EQ(f.Items.size(), 3u);
  EXPECT_EQ(f.ItemIndex, 2);

  Boxes.Answers = {ui::TMsgResult::Yes};
  f.btnDelPipeClick();
  ASSERT_EQ(f.Items.size(), 2u);
  EXPECT_EQ(f.ItemIndex, 1);
  EXPECT_EQ(f.CurrentIndex, 1);
  EXPECT_EQ(f.Fields.PipeName, "Beta");
  EXPECT_EQ(Store->Pipes.Count(), 3u);  // untouched until OK
}

// Two sections of one number (a hand-edited or copied file): the operator is
// told which, and OK keeps both with their own values, or drops exactly the
// one deleted.
TEST_F(DialogModel, TwoSectionsOfOneNumberAreNamedAndBothKept) {
  auto other = Channel(2, "Other");
  // Sets this channel apart from Beta, whose code is "02", so that values swapped or copied
  // between the two would show.
  other.SpecialCode = "0999";
  const std::vector<TMMSZOLTSetItem> file = {Channel(1, "Alpha"), Channel(2, "Beta"), other};
  // -1 deletes nothing; 1 and 2 are the list positions of the two channels that share number 2.
  for (int deleted : {-1, 1, 2}) {
    SCOPED_TRACE(deleted);
    Boxes.Boxes.clear();
    TfrmMMSZOLTSet& f = Open(file);
    f.FormShow();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    // The sections are named by position in the file, not by channel number: the second and third
    // sections both hold PipeNO 2.
    EXPECT_EQ(Boxes.Boxes[0].Text,
              "通道配置节[PipeSet2]、[PipeSet3]的通道编号都是2\n"
              "保存时这些通道都会保留，但运行时同一编号只按其中第一个通道的设置工作，"
              "请在MMSZOLT.ini中修改PipeNO使其各不相同。");
    EXPECT_EQ(Boxes.Boxes[0].Caption, "提示");
    EXPECT_EQ(Boxes.Boxes[0].Icon, ui::TMsgIcon::Warning);
    if (deleted >= 0) {
      f.lbPipeClick(deleted);
      Boxes.Answers = {ui::TMsgResult::Yes};
      f.btnDelPipeClick();
    }
    // A delete leaves another entry selected, so Alpha is selected again before the edit. Typing
    // first would lose the new name, since a click refills the fields.
    f.lbPipeClick(0);
    f.Fields.PipeName = "Alpha2";
    f.btnOKClick();
    ASSERT_EQ(f.ModalResult, TModalResult::Ok);
    std::vector<std::string> names, codes;
    for (const auto& c : ReadChannels(Ini())) {
      names.push_back(Format("%d %s", c.PipeNO, c.PipeName.c_str()));
      codes.push_back(c.SpecialCode);
    }
    if (deleted < 0) {
      EXPECT_EQ(names, (std::vector<std::string>{"1 Alpha2", "2 Beta", "2 Other"}));
      EXPECT_EQ(codes, (std::vector<std::string>{"01", "02", "0999"}));
    } else {
      // The delete must go by list entry. Looking the channel up by its number 2 could remove the
      // wrong one or both.
      EXPECT_EQ(names, (std::vector<std::string>{"1 Alpha2", deleted == 1 ? "2 Other" : "2 Beta"}));
    }
  }
  // Numbers that differ: nothing to say.
  Boxes.Boxes.clear();
  Open({Channel(1, "Alpha"), Channel(2, "Beta")}).FormShow();
  EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(DialogModel, DeletingTheFirstSelectsTheRemainingOne) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  Boxes.Answers = {ui::TMsgResult::Yes};
  f.btnDelPipeClick();
  ASSERT_EQ(f.Items.size(), 1u);
  // No entry stands before the first one, so the index stays at 0 and now means Beta. The fields
  // must be filled again even though the index has not changed.
  EXPECT_EQ(f.ItemIndex, 0);
  EXPECT_EQ(f.CurrentPipe, f.Items[0].Pipe.get());
  EXPECT_EQ(f.Fields.PipeName, "Beta");
  EXPECT_EQ(f.Fields.PipeNO, "2");
  EXPECT_EQ(f.Fields.FetchCnt, "102");
}

TEST_F(DialogModel, DeletingTheOnlyChannelEmptiesEveryField) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha")});
  Boxes.Answers = {ui::TMsgResult::Yes};
  f.btnDelPipeClick();
  EXPECT_TRUE(f.Items.empty());
  EXPECT_EQ(f.ItemIndex, -1);
  EXPECT_EQ(f.CurrentIndex, -1);
  EXPECT_EQ(f.CurrentPipe, nullptr);
  EXPECT_EQ(f.Fields.PipeName, "");
  EXPECT_EQ(f.Fields.PipeNO, "");
  EXPECT_EQ(f.Fields.DBStr, "");
  EXPECT_FALSE(f.Fields.SendMobile || f.Fields.UseSend);
  // Nothing left to delete: no question.
  f.btnDelPipeClick();
  // The count is still 1, from the question asked by the first delete.
  EXPECT_EQ(Boxes.Boxes.size(), 1u);
}

TEST_F(DialogModel, DuplicateNameRefusesOkAndSavesNothing) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  const std::string before = ReadBytes(Ini());
  f.lbPipeClick(1);
  // The name is trimmed before it is compared, so blanks and a tab around it do not hide the
  // duplicate.
  f.Fields.PipeName = "  Alpha \t";
  // A valid change next to the bad name: if OK copied the fields before checking the name, the
  // channel would hold 9 threads after the refusal instead of 2.
  f.Fields.ThreadCnt = "9";
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::None);
  EXPECT_EQ(f.FocusRequest, TFocus::edtPipeName);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "通道名称\"Alpha\"重复");
  EXPECT_EQ(Boxes.Boxes[0].Caption, "提示");
  EXPECT_EQ(Boxes.Boxes[0].Buttons, ui::TMsgButtons::Ok);
  EXPECT_EQ(ReadBytes(Ini()), before);
  EXPECT_EQ(f.Items[1].Pipe->PipeName, "Beta");
  EXPECT_EQ(f.Items[1].Pipe->SendThreadCnt, 2);

  // Letter case counts: a name differing only in case is another name.
  f.Fields.PipeName = "alpha";
  // The same form is used again, so a refused OK must leave it ready for another try.
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::Ok);
  EXPECT_EQ(ReadChannels(Ini())[1].PipeName, "alpha");
}

// The duplicate check has to leave out the shown channel itself, or no channel could be saved
// under its present name.
TEST_F(DialogModel, KeepingItsOwnNameIsNoDuplicate) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::Ok);
  EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(DialogModel, OkSavesTheShownFieldsTrimmed) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  f.lbPipeClick(1);
  f.Fields.PipeName = " \t通道 Beta2  ";
  // Trimming takes the line break too, which would otherwise end the entry early in the INI file.
  // The blank inside "/x y.db" stays.
  f.Fields.DBStr = "  Provider=SQLite;Data Source=/x y.db \r\n";
  f.Fields.SpecialCode = " 0777 ";
  f.Fields.UseSend = true;
  f.Fields.ProcessFail = true;
  f.Fields.SendMobile = false;
  f.Fields.SpStatus = true;
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].PipeNO, 2);
  EXPECT_EQ(saved[1].PipeName, "通道 Beta2");
  EXPECT_EQ(saved[1].ConnStr, "Provider=SQLite;Data Source=/x y.db");
  EXPECT_EQ(saved[1].SpecialCode, "0777");
  EXPECT_TRUE(saved[1].UseSend && saved[1].ProcessFail && saved[1].SpStatus);
  EXPECT_FALSE(saved[1].SendMobile);
  EXPECT_TRUE(saved[1].SendUnicome && saved[1].SendTelecom);
  EXPECT_EQ(saved[0].PipeName, "Alpha");
}

TEST_F(DialogModel, NumericFieldsFallBackToTheirDefaults) {
  struct Case {
    std::string text;
    std::int32_t threadCnt, queueLength, fetchCnt, scanSendSep, validDay;
  };
  // The columns give the value saved in each field. The trimmed text must be a 32-bit integer as a
  // whole: "12x" and "1 2" do not yield 12 or 1, and 2147483648, one above the maximum, gives the
  // default instead of wrapping. Signs are accepted, so -4 is saved as it is in the four other
  // fields; the 0 in its fetchCnt column marks the batch field as not typed into.
  const std::vector<Case> cases{
      {"", 1, 50000, 500, 300, 3},
      {"abc", 1, 50000, 500, 300, 3},  // pasted text is not filtered
      {"12x", 1, 50000, 500, 300, 3},
      {" 12 ", 12, 12, 12, 12, 12},
      {"+8", 8, 8, 8, 8, 8},
      {"-4", -4, -4, 0, -4, -4},
      {"2147483647", 2147483647, 2147483647, 2147483647, 2147483647, 2147483647},
      {"2147483648", 1, 50000, 500, 300, 3},
      {"1 2", 1, 50000, 500, 300, 3},
      {"-", 1, 50000, 500, 300, 3},
  };
  for (const Case& c : cases) {
    TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha")});
    f.Fields.ThreadCnt = f.Fields.QueueMax = f.Fields.ScanSendSep = f.Fields.ValidDay = c.text;
    // A batch of 0 or less is refused (AFetchCntOfZeroOrLessIsRefused): that field keeps its value then.
    if (c.fetchCnt > 0) f.Fields.FetchCnt = c.text;
    f.btnOKClick();
    ASSERT_EQ(f.ModalResult, TModalResult::Ok) << c.text;
    const auto saved = ReadChannels(Ini());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].SendThreadCnt, c.threadCnt) << "'" << c.text << "'";
    EXPECT_EQ(saved[0].QueueLength, c.queueLength) << "'" << c.text << "'";
    // 101 is the batch the channel was opened with, expected where the field was left alone.
    EXPECT_EQ(saved[0].FetchCnt, c.fetchCnt > 0 ? c.fetchCnt : 101) << "'" << c.text << "'";
    EXPECT_EQ(saved[0].ScanSendSep, c.scanSendSep) << "'" << c.text << "'";
    EXPECT_EQ(saved[0].ValidDay, c.validDay) << "'" << c.text << "'";
  }
}

// The service database would take 0 or less as its default batch of 500: the
// dialog refuses it, like a duplicate name, and saves nothing.
TEST_F(DialogModel, AFetchCntOfZeroOrLessIsRefused) {
  struct Case {
    std::string Typed, Shown;  // the message names the value trimmed
  };
  // The message shows the text trimmed but not rewritten as a number: " 0 " becomes 0 while 00
  // stays 00. -2147483648 is the lowest 32-bit value, so it still counts as a number and is
  // refused instead of turning into the default 500.
  const Case cases[] = {{"0", "0"}, {" 0 ", "0"}, {"00", "00"}, {"-1", "-1"}, {"-2147483648", "-2147483648"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.Typed + "'");
    TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
    const std::string before = ReadBytes(Ini());
    Boxes.Boxes.clear();
    f.lbPipeClick(1);
    f.Fields.FetchCnt = c.Typed;
    // A valid change that must not reach the channel either: the thread count is still 2 after the
    // refusal.
    f.Fields.ThreadCnt = "9";
    f.btnOKClick();
    EXPECT_EQ(f.ModalResult, TModalResult::None);
    EXPECT_EQ(f.FocusRequest, TFocus::edtFetchCnt);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "取待发数量\"" + c.Shown + "\"必须大于0");
    EXPECT_EQ(Boxes.Boxes[0].Caption, "提示");
    EXPECT_EQ(Boxes.Boxes[0].Buttons, ui::TMsgButtons::Ok);
    EXPECT_EQ(ReadBytes(Ini()), before);
    EXPECT_EQ(f.Items[1].Pipe->FetchCnt, 102);
    EXPECT_EQ(f.Items[1].Pipe->SendThreadCnt, 2);

    // Corrected, it is saved.
    f.FocusRequest = TFocus::None;
    // 1 is the smallest batch accepted.
    f.Fields.FetchCnt = "1";
    f.btnOKClick();
    EXPECT_EQ(f.ModalResult, TModalResult::Ok);
    EXPECT_EQ(ReadChannels(Ini())[1].FetchCnt, 1);
  }
}

TEST_F(DialogModel, DigitFilterKeepsDigitsAndBackspaceOnly) {
  for (char c : std::string("0123456789\b")) EXPECT_TRUE(TfrmMMSZOLTSet::edtThreadCntKeyPress(c)) << int(c);
  // The minus sign is refused here although OK accepts it in pasted text. The last two bytes lie
  // above 0x7f and are negative where char is signed, so the filter must not take them for digits.
  for (char c : std::string("aZ -+.,\t\r\x7f\xb0\xa1")) EXPECT_FALSE(TfrmMMSZOLTSet::edtThreadCntKeyPress(c)) << int(c);
}

TEST_F(DialogModel, SendingChannelWithoutOperatorRefusesOkAndBecomesSelected) {
  auto bad = Channel(2, "Beta");
  bad.UseSend = true;
  bad.SendMobile = bad.SendUnicome = bad.SendTelecom = false;
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), bad, Channel(3, "Gamma")});
  const std::string before = ReadBytes(Ini());
  // Gamma is shown while Beta is at fault: OK must check the whole list, not just the shown
  // channel.
  f.lbPipeClick(2);
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::None);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "请先选择要发送的手机号码类型再启用发送短信功能！");
  EXPECT_EQ(Boxes.Boxes[0].Caption, "提示");
  EXPECT_EQ(Boxes.Boxes[0].Icon, ui::TMsgIcon::Information);
  EXPECT_EQ(f.ItemIndex, 1);
  EXPECT_EQ(f.CurrentIndex, 1);
  EXPECT_EQ(f.Fields.PipeName, "Beta");
  EXPECT_EQ(ReadBytes(Ini()), before);

  // Ticking an operator for it lets OK through.
  f.Fields.SendTelecom = true;
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  EXPECT_TRUE(saved[1].SendTelecom && saved[1].UseSend);
}

TEST_F(DialogModel, UntickingEveryOperatorOfTheShownChannelIsRefused) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta")});
  const std::string before = ReadBytes(Ini());
  // Sending is turned on in the fields alone; the stored channel still has it off. The operator
  // check must therefore judge the typed values for the shown channel.
  f.Fields.UseSend = true;
  f.Fields.SendMobile = f.Fields.SendUnicome = f.Fields.SendTelecom = false;
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, TModalResult::None);
  EXPECT_EQ(f.ItemIndex, 0);
  EXPECT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(ReadBytes(Ini()), before);
}

TEST_F(DialogModel, ArrowKeysMoveTheSelectionAndShowIt) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha"), Channel(2, "Beta"), Channel(3, "Gamma")});
  struct Step {
    int key;
    int index;
  };
  // The steps build on one another: Down and Right add one, Up and Left take one away. The second
  // Down stays at 2 and the second Up at 0, as the selection does not wrap round. Keys 13 and 36
  // are not arrows and change nothing.
  for (const Step& s : std::vector<Step>{
           {VK_DOWN, 1}, {VK_RIGHT, 2}, {VK_DOWN, 2}, {VK_UP, 1}, {VK_LEFT, 0}, {VK_UP, 0}, {13, 0}, {36, 0}}) {
    f.lbPipeKeyDown(s.key);
    EXPECT_EQ(f.ItemIndex, s.index) << s.key;
    EXPECT_EQ(f.CurrentIndex, s.index) << s.key;
    EXPECT_EQ(f.Fields.PipeName, f.Items[s.index].Pipe->PipeName) << s.key;
  }
}

TEST_F(DialogModel, VersionIsCarriedThroughUntouched) {
  auto a = Channel(1, "Alpha");
  a.Version = 255;
  auto b = Channel(2, "Beta");
  b.Version = 17;
  TfrmMMSZOLTSet& f = Open({a, b});
  // Alpha is rewritten from the fields and Beta is saved without having been shown; the version
  // must survive both ways.
  f.Fields.PipeName = "Renamed";
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  EXPECT_EQ(saved[0].Version, 255);
  EXPECT_EQ(saved[0].PipeName, "Renamed");
  EXPECT_EQ(saved[1].Version, 17);
}

TEST_F(DialogModel, CancelLeavesTheFileByteIdentical) {
  WriteChannels(Ini(), {Channel(1, "Alpha"), Channel(2, "Beta")});
  // The comment line and the blanks around "=" would probably not survive a rewrite of the file,
  // so comparing bytes reveals more than comparing channels.
  WriteBytes(Ini(), "; hand-written\r\n[Other]\r\nx = 1\r\n" + ReadBytes(Ini()));
  Reopen();
  const std::string before = ReadBytes(Ini());
  Boxes.Answers = {ui::TMsgResult::Yes};
  Form->btnDelPipeClick();
  Form->btnNewBtnClick();
  Form->btnNewBtnClick();
  Form->Fields.PipeName = "Changed";
  Form->lbPipeKeyDown(VK_UP);
  Form->btnCancelClick();
  EXPECT_EQ(Form->ModalResult, TModalResult::Cancel);
  // The form is destroyed before the comparison, so a write made on closing would be noticed as
  // well.
  Form.reset();
  EXPECT_EQ(ReadBytes(Ini()), before);
  // The deletion and the two new channels stayed in the form's own list; the store still holds
  // what it loaded.
  EXPECT_EQ(Store->Pipes.Count(), 2u);
  EXPECT_EQ(Store->Pipes.GetItem(0)->PipeName, "Alpha");
}

TEST_F(DialogModel, AFailedSaveKeepsTheDialogUsable) {
  TfrmMMSZOLTSet& f = Open({Channel(1, "Alpha")});
  // The file's place taken by a directory: the store cannot write it.
  std::filesystem::remove(Ini());
  std::filesystem::create_directory(Ini());
  f.Fields.PipeName = "First";
  // The exception leaves btnOKClick and is the caller's to handle. ModalResult must still be None,
  // as Ok would close the dialog with nothing saved.
  EXPECT_ANY_THROW(f.btnOKClick());
  EXPECT_EQ(f.ModalResult, TModalResult::None);
  std::filesystem::remove(Ini());

  // The user corrects the field and presses OK again: what is shown is saved.
  f.Fields.PipeName = "Second";
  f.btnOKClick();
  ASSERT_EQ(f.ModalResult, TModalResult::Ok);
  const auto saved = ReadChannels(Ini());
  // A single channel also shows that the failed attempt left no second copy behind for the next
  // save to write.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].PipeName, "Second");
}

}  // namespace
}  // namespace mmszolt::config::dialog

#include "config/dialog/model.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "common/text.h"
#include "config/dialog/connstr.h"
#include "mmszolt/format.h"
#include "mmszolt/logsink.h"
#include "ui/ui.h"

namespace mmszolt::config::dialog {

namespace {

// A trimmed decimal integer with an optional sign, or the fallback when the
// text is not one or does not fit 32 bits.
std::int32_t IntOrDefault(const std::string& text, std::int32_t fallback) {
  const std::optional<std::int64_t> value = ParseInteger(Trim(text));
  // The range is tested while the value is still 64 bits wide, so the cast below cannot wrap:
  // 2147483648 gives the fallback.
  if (!value || *value > INT32_MAX || *value < INT32_MIN) return fallback;
  return static_cast<std::int32_t>(*value);
}

}  // namespace

// Has to cover the same fields as CopyTo. One left out here would keep its default in the copy,
// and OK would then write that default over the record's value.
void TPipeSet::CopyFrom(const TMMSZOLTSetItem& item) {
  PipeNO = item.PipeNO;
  Version = item.Version;
  PipeName = item.PipeName;
  ConnStr = item.ConnStr;
  UseSend = item.UseSend;
  ProcessFail = item.ProcessFail;
  SendThreadCnt = item.SendThreadCnt;
  SendMobile = item.SendMobile;
  SendUnicome = item.SendUnicome;
  SendTelecom = item.SendTelecom;
  QueueLength = item.QueueLength;
  FetchCnt = item.FetchCnt;
  ScanSendSep = item.ScanSendSep;
  SpecialCode = item.SpecialCode;
  ValidDay = item.ValidDay;
  SpStatus = item.SpStatus;
}

void TPipeSet::CopyTo(TMMSZOLTSetItem& item) const {
  item.PipeNO = PipeNO;
  item.Version = Version;
  item.PipeName = PipeName;
  item.ConnStr = ConnStr;
  item.UseSend = UseSend;
  item.ProcessFail = ProcessFail;
  item.SendThreadCnt = SendThreadCnt;
  item.SendMobile = SendMobile;
  item.SendUnicome = SendUnicome;
  item.SendTelecom = SendTelecom;
  item.QueueLength = QueueLength;
  item.FetchCnt = FetchCnt;
  item.ScanSendSep = ScanSendSep;
  item.SpecialCode = SpecialCode;
  item.ValidDay = ValidDay;
  item.SpStatus = SpStatus;
}

TfrmMMSZOLTSet::TfrmMMSZOLTSet(TMMSZOLTConfig& config, THostContext* hostContext, std::uint32_t owner)
    : HostContext(hostContext), Config(config), Owner(owner) {
  // Always start from what the file holds now.
  Config.Load();
  FillPipeList();
}

void TfrmMMSZOLTSet::FillPipeList() {
  Items.clear();
  ItemIndex = -1;
  CurrentPipe = nullptr;
  CurrentIndex = -1;
  const std::vector<std::string>& sections = Config.PipeSections();
  for (std::size_t i = 0; i < Config.Pipes.Count(); ++i) {
    TMMSZOLTSetItem* source = Config.Pipes.GetItem(i);
    auto pipe = std::make_unique<TPipeSet>();
    pipe->CopyFrom(*source);
    std::string text = pipe->PipeName;
    Items.push_back({std::move(text), std::move(pipe), source, i < sections.size() ? sections[i] : std::string(), {}});
  }
  if (!Items.empty()) {
    ItemIndex = 0;
    ShowPipe();
  }
}

TFocus TfrmMMSZOLTSet::RunEvent(const std::function<void()>& read, const std::function<void()>& handler) {
  try {
    read();
    handler();
  } catch (const std::exception& e) {
    ui::MessageBox(Owner, e.what(), "系统提示", ui::TMsgButtons::Ok, ui::TMsgIcon::Error);
  }
  return std::exchange(FocusRequest, TFocus::None);
}

// Compares each channel with the later ones and adds one line for each shared number. With numbers
// 5, 5, 5 the first pass names all three sections and the reported list skips the other two.
// Channels without a Source are not in the file and are left out.
void TfrmMMSZOLTSet::FormShow() {
  std::string lines;
  std::vector<std::int32_t> reported;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const std::int32_t no = Items[i].Pipe->PipeNO;
    if (Items[i].Source == nullptr || std::find(reported.begin(), reported.end(), no) != reported.end()) continue;
    std::string names = "[" + Items[i].Section + "]";
    int count = 1;
    for (std::size_t j = i + 1; j < Items.size(); ++j) {
      if (Items[j].Source == nullptr || Items[j].Pipe->PipeNO != no) continue;
      names += "、[" + Items[j].Section + "]";
      ++count;
    }
    if (count < 2) continue;
    reported.push_back(no);
    lines += Format("通道配置节%s的通道编号都是%d\n", names.c_str(), no);
  }
  if (lines.empty()) return;
  ui::MessageBox(Owner,
                 lines +
                     "保存时这些通道都会保留，但运行时同一编号只按其中第一个通道的设置工作，"
                     "请在MMSZOLT.ini中修改PipeNO使其各不相同。",
                 "提示", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
}

TPipeFields TfrmMMSZOLTSet::FieldsOf(const TPipeSet& p) {
  TPipeFields f;
  f.DBStr = MaskPassword(p.ConnStr);
  f.ConnStr = p.ConnStr;
  f.PipeName = p.PipeName;
  f.PipeNO = std::to_string(p.PipeNO);
  f.QueueMax = std::to_string(p.QueueLength);
  f.ThreadCnt = std::to_string(p.SendThreadCnt);
  f.FetchCnt = std::to_string(p.FetchCnt);
  f.ScanSendSep = std::to_string(p.ScanSendSep);
  f.SpecialCode = p.SpecialCode;
  f.ValidDay = std::to_string(p.ValidDay);
  f.UseSend = p.UseSend;
  f.ProcessFail = p.ProcessFail;
  f.SendMobile = p.SendMobile;
  f.SendUnicome = p.SendUnicome;
  f.SendTelecom = p.SendTelecom;
  f.SpStatus = p.SpStatus;
  return f;
}

void TfrmMMSZOLTSet::ShowPipe() {
  if (ItemIndex >= 0 && ItemIndex < static_cast<int>(Items.size())) {
    TPipeEntry& entry = Items[ItemIndex];
    Fields = entry.Typed ? *entry.Typed : FieldsOf(*entry.Pipe);
    CurrentPipe = entry.Pipe.get();
    CurrentIndex = ItemIndex;
  } else {
    Fields = TPipeFields{};
    CurrentPipe = nullptr;
    CurrentIndex = -1;
  }
}

void TfrmMMSZOLTSet::KeepTyped() {
  if (CurrentPipe == nullptr || CurrentIndex < 0 || CurrentIndex >= static_cast<int>(Items.size())) return;
  TPipeEntry& entry = Items[CurrentIndex];
  // A password typed into the field is masked again when the channel is shown again.
  TPipeFields typed = Fields;
  typed.ConnStr = DBStrConnection();
  typed.DBStr = MaskPassword(typed.ConnStr);
  if (typed == FieldsOf(*entry.Pipe))
    entry.Typed.reset();
  else
    entry.Typed = std::move(typed);
}

std::string TfrmMMSZOLTSet::NameOf(std::size_t index) const {
  const TPipeEntry& entry = Items[index];
  return entry.Typed ? Trim(entry.Typed->PipeName) : entry.Pipe->PipeName;
}

bool TfrmMMSZOLTSet::ReadPipe() {
  if (CurrentPipe == nullptr) return true;
  const std::string name = Trim(Fields.PipeName);
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (static_cast<int>(i) != CurrentIndex && NameOf(i) == name) {
      FocusRequest = TFocus::edtPipeName;
      ui::MessageBox(Owner, Format("通道名称\"%s\"重复", name.c_str()), "提示");
      return false;
    }
  }
  // The service database takes a batch of 0 or less as its default batch; an
  // operator who types one means something else, so it is refused.
  if (IntOrDefault(Fields.FetchCnt, 1) <= 0) {
    FocusRequest = TFocus::edtFetchCnt;
    ui::MessageBox(Owner, Format("取待发数量\"%s\"必须大于0", Trim(Fields.FetchCnt).c_str()), "提示");
    return false;
  }
  try {
    TPipeSet& p = *CurrentPipe;
    p.PipeName = name;
    p.ConnStr = Trim(DBStrConnection());
    p.UseSend = Fields.UseSend;
    p.ProcessFail = Fields.ProcessFail;
    p.SendMobile = Fields.SendMobile;
    p.SendUnicome = Fields.SendUnicome;
    p.SendTelecom = Fields.SendTelecom;
    p.SpStatus = Fields.SpStatus;
    p.SendThreadCnt = IntOrDefault(Fields.ThreadCnt, TChannelDefaults::SendThreadCnt);
    p.QueueLength = IntOrDefault(Fields.QueueMax, TChannelDefaults::QueueLength);
    p.FetchCnt = IntOrDefault(Fields.FetchCnt, TChannelDefaults::FetchCnt);
    p.ScanSendSep = IntOrDefault(Fields.ScanSendSep, TChannelDefaults::ScanSendSep);
    p.ValidDay = IntOrDefault(Fields.ValidDay, TChannelDefaults::ValidDay);
    p.SpecialCode = Trim(Fields.SpecialCode);
  } catch (const std::exception& e) {
    ui::MessageBox(Owner, Format("更新通道配置出错: %s", e.what()), "系统提示");
  }
  if (CurrentIndex >= 0 && CurrentIndex < static_cast<int>(Items.size())) Items[CurrentIndex].Typed.reset();
  return true;
}

bool TfrmMMSZOLTSet::ReadTyped() {
  KeepTyped();
  const int selected = ItemIndex;
  // The channels typed into, in list order, then the shown one even when
  // nothing was typed into it: a name is refused where it was typed.
  std::vector<int> order;
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Typed) order.push_back(static_cast<int>(i));
  if (CurrentPipe != nullptr && !Items[CurrentIndex].Typed) order.push_back(CurrentIndex);
  for (int i : order) {
    // Shown while it is read, so that a refusal leaves it on the screen.
    ItemIndex = i;
    ShowPipe();
    if (!ReadPipe()) return false;
  }
  ItemIndex = selected;
  ShowPipe();
  return true;
}

std::string TfrmMMSZOLTSet::DBStrConnection() const { return UnmaskPassword(Fields.DBStr, Fields.ConnStr); }

void TfrmMMSZOLTSet::SetDBStrConnection(const std::string& connStr) {
  Fields.ConnStr = connStr;
  Fields.DBStr = MaskPassword(connStr);
}

// Looks at the copies, not at Fields, so ReadPipe has to run first. On a refusal ShowPipe makes
// the offending channel current; channels that do not send may have no operator chosen.
bool TfrmMMSZOLTSet::CheckSendTypes() {
  CurrentPipe = nullptr;
  CurrentIndex = -1;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TPipeSet& p = *Items[i].Pipe;
    if (p.UseSend && !p.SendMobile && !p.SendUnicome && !p.SendTelecom) {
      ItemIndex = static_cast<int>(i);
      ShowPipe();
      ui::MessageBox(Owner, "请先选择要发送的手机号码类型再启用发送短信功能！", "提示", ui::TMsgButtons::Ok,
                     ui::TMsgIcon::Information);
      return false;
    }
  }
  // The fields still show the selected copy: keep it current, so that a later
  // OK (after a failed save) reads the fields into it instead of dropping them.
  if (ItemIndex >= 0 && ItemIndex < static_cast<int>(Items.size())) {
    CurrentPipe = Items[ItemIndex].Pipe.get();
    CurrentIndex = ItemIndex;
  }
  return true;
}

// The lowest positive number no line uses: 1, 2, 4 gives 3. The number of a deleted channel
// becomes free again at once.
std::int32_t TfrmMMSZOLTSet::NextPipeNO() const {
  for (std::int32_t n = 1;; ++n) {
    const bool used = std::any_of(Items.begin(), Items.end(), [n](const TPipeEntry& e) { return e.Pipe->PipeNO == n; });
    if (!used) return n;
  }
}

void TfrmMMSZOLTSet::lbPipeClick(int index) {
  KeepTyped();
  ItemIndex = index >= 0 && index < static_cast<int>(Items.size()) ? index : -1;
  ShowPipe();
}

void TfrmMMSZOLTSet::lbPipeKeyDown(int key) {
  if (key < VK_LEFT || key > VK_DOWN) return;
  KeepTyped();
  if (!Items.empty()) {
    const int step = key == VK_LEFT || key == VK_UP ? -1 : 1;
    // The list moves its selection first; the fields then follow it.
    ItemIndex = ItemIndex < 0 ? 0 : std::clamp(ItemIndex + step, 0, static_cast<int>(Items.size()) - 1);
  }
  ShowPipe();
}

void TfrmMMSZOLTSet::btnNewBtnClick() {
  KeepTyped();
  auto pipe = std::make_unique<TPipeSet>();
  pipe->PipeNO = NextPipeNO();
  pipe->PipeName = Format("ZOLT彩信通道%d", pipe->PipeNO);
  pipe->Version = 0;
  pipe->UseSend = false;
  pipe->ProcessFail = false;
  pipe->SendThreadCnt = TChannelDefaults::SendThreadCnt;
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = TChannelDefaults::SendToCarriers;
  pipe->QueueLength = TChannelDefaults::QueueLength;
  pipe->FetchCnt = TChannelDefaults::FetchCnt;
  pipe->ScanSendSep = TChannelDefaults::ScanSendSep;
  pipe->ValidDay = TChannelDefaults::ValidDay;
  pipe->SpStatus = false;
  std::string text = pipe->PipeName;
  Items.push_back({std::move(text), std::move(pipe), nullptr, {}, {}});
  ItemIndex = static_cast<int>(Items.size()) - 1;
  ShowPipe();
}

void TfrmMMSZOLTSet::btnDelPipeClick() {
  if (ItemIndex < 0 || ItemIndex >= static_cast<int>(Items.size())) return;
  const std::string question = Format("确实要删除通道%s吗？", Items[ItemIndex].Pipe->PipeName.c_str());
  if (ui::MessageBox(Owner, question, "信息", ui::TMsgButtons::YesNo, ui::TMsgIcon::Information) != ui::TMsgResult::Yes)
    return;
  const int removed = ItemIndex;
  // Cleared before the erase, which destroys the copy CurrentPipe may point to.
  CurrentPipe = nullptr;
  CurrentIndex = -1;
  Items.erase(Items.begin() + removed);
  // The line above is selected next, or the new first line when the first was deleted. The store
  // record stays until OK finds that no copy took it.
  if (removed > 0)
    ItemIndex = removed - 1;
  else
    ItemIndex = Items.empty() ? -1 : 0;
  ShowPipe();
}

void TfrmMMSZOLTSet::btnOKClick() {
  if (!ReadTyped()) return;
  if (!CheckSendTypes()) return;
  // Each copy goes into its own record: first the copies of the file's
  // channels into the records they came from, then each new channel into the
  // first record of its number that no copy took (a channel deleted and made
  // anew keeps the old one's place), else a new one at the end. Records that
  // no copy took are the deleted channels. With numbers that all differ this
  // is the same as finding each copy's record by its number.
  TMMSZOLTSet& store = Config.Pipes;
  std::vector<const TMMSZOLTSetItem*> taken;
  const auto isTaken = [&taken](const TMMSZOLTSetItem* item) {
    return std::find(taken.begin(), taken.end(), item) != taken.end();
  };
  for (TPipeEntry& entry : Items) {
    bool inStore = false;
    for (std::size_t i = 0; i < store.Count(); ++i) inStore = inStore || store.GetItem(i) == entry.Source;
    if (!inStore) entry.Source = nullptr;
    if (entry.Source != nullptr) taken.push_back(entry.Source);
  }
  for (TPipeEntry& entry : Items) {
    for (std::size_t i = 0; entry.Source == nullptr && i < store.Count(); ++i) {
      TMMSZOLTSetItem* candidate = store.GetItem(i);
      if (candidate->PipeNO == entry.Pipe->PipeNO && !isTaken(candidate)) {
        entry.Source = candidate;
        taken.push_back(candidate);
      }
    }
    if (entry.Source == nullptr) {
      entry.Source = store.Add();
      taken.push_back(entry.Source);
    }
    entry.Pipe->CopyTo(*entry.Source);
  }
  for (std::size_t i = store.Count(); i-- > 0;)
    if (!isTaken(store.GetItem(i))) store.Delete(i);
  try {
    Config.Save();
  } catch (const std::exception& e) {
    // Shown by the window; the log file keeps it for the host, which is not
    // told how the dialog closed.
    if (HostContext != nullptr && HostContext->LogSink != nullptr)
      HostContext->LogSink->LogToFile(Format("保存通道配置出错: %s", e.what()));
    throw;
  }
  ModalResult = TModalResult::Ok;
}

// Backspace arrives as a character too and has to pass, or typed digits could not be erased.
bool TfrmMMSZOLTSet::edtThreadCntKeyPress(char key) { return (key >= '0' && key <= '9') || key == '\b'; }

}  // namespace mmszolt::config::dialog

// The logic of the channel configuration dialog, free of any toolkit. The
// window maps its widgets onto Fields, ItemIndex and the list texts, calls the
// event handlers, and shows what they leave behind; tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "mmszolt/host.h"

namespace mmszolt::config::dialog {

// The dialog's copy of one channel's settings.
class TPipeSet {
 public:
  std::int32_t PipeNO = 0;
  std::uint8_t Version = 0;
  std::string PipeName;
  std::string ConnStr;
  bool UseSend = false;
  bool ProcessFail = false;
  std::int32_t SendThreadCnt = 0;
  bool SendMobile = false;
  bool SendUnicome = false;
  bool SendTelecom = false;
  std::int32_t QueueLength = 0;
  std::int32_t FetchCnt = 0;
  std::int32_t ScanSendSep = 0;
  std::string SpecialCode;
  std::int32_t ValidDay = 0;
  bool SpStatus = false;

  void CopyFrom(const TMMSZOLTSetItem& item);
  void CopyTo(TMMSZOLTSetItem& item) const;
};

// What the edits and check boxes hold (GBK text, as typed).
struct TPipeFields {
  // edtDBStr shows its connection string with the password masked; ConnStr
  // is the string it was filled from, whose password a masked one stands for.
  std::string DBStr;
  std::string ConnStr;
  std::string PipeName;
  std::string PipeNO;
  std::string QueueMax;
  std::string ThreadCnt;
  std::string FetchCnt;
  std::string ScanSendSep;
  std::string SpecialCode;
  std::string ValidDay;
  bool SpStatus = false;
  bool SendMobile = false;
  bool SendUnicome = false;
  bool SendTelecom = false;
  bool UseSend = false;
  bool ProcessFail = false;

  bool operator==(const TPipeFields&) const = default;
};

// One line of lbPipe: the text it was added with and the copy it owns.
// Source is the store record the copy was made from or last written to
// (none for a new channel before OK): OK writes each copy back into its own
// record, so that two channels of one number both stay.
struct TPipeEntry {
  std::string Text;
  std::unique_ptr<TPipeSet> Pipe;
  TMMSZOLTSetItem* Source = nullptr;
  std::string Section;  // the file's section of Source when the list was filled
  // What was typed for this channel while it was shown, kept when the
  // selection left it; shown again when it comes back, read (and checked)
  // into the copy on OK. Empty when nothing was changed.
  std::optional<TPipeFields> Typed;
};

enum class TModalResult { None, Ok, Cancel };

// Controls the logic may move the focus to.
enum class TFocus { None, edtPipeName, edtFetchCnt };

class TfrmMMSZOLTSet {
 public:
  // Reloads the store from its file and fills the list. owner is the window
  // that message boxes belong to.
  TfrmMMSZOLTSet(TMMSZOLTConfig& config, THostContext* hostContext, std::uint32_t owner);

  THostContext* HostContext;
  TPipeSet* CurrentPipe = nullptr;
  int CurrentIndex = -1;

  // lbPipe: its lines and its selection (-1 for none).
  std::vector<TPipeEntry> Items;
  int ItemIndex = -1;
  TPipeFields Fields;

  // Set by the handlers for the window to act on, then reset by it.
  TFocus FocusRequest = TFocus::None;
  TModalResult ModalResult = TModalResult::None;

  // One event of a view, the same on every toolkit: read (the view's
  // widgets into Fields), then the handler; an error of either is shown in a
  // box and the dialog stays open. Gives the focus the handler asked for,
  // once (FocusRequest is reset); the view then shows the model, moves the
  // focus, and closes when ModalResult is set.
  TFocus RunEvent(const std::function<void()>& read, const std::function<void()>& handler);

  // Once the window is shown: channels of the file that share a number (a
  // hand-edited or copied MMSZOLT.ini) are named in a message box. Both are
  // kept on OK; the number itself is not editable here.
  void FormShow();
  void FillPipeList();
  // Shows the selected entry: what was typed for it, else its copy.
  void ShowPipe();
  // Reads the fields into CurrentPipe; false when the name, or a batch size
  // of 0 or less, is refused.
  bool ReadPipe();
  // Keeps what the fields hold as the current entry's typed values, before
  // the selection leaves it.
  void KeepTyped();
  // false when a sending channel has no operator; that channel is then shown.
  bool CheckSendTypes();
  std::int32_t NextPipeNO() const;

  // A click on line index (-1: off every line).
  void lbPipeClick(int index);
  // Key codes 37 to 40 (Left, Up, Right, Down) move the selection and show it.
  void lbPipeKeyDown(int key);
  void btnNewBtnClick();
  void btnDelPipeClick();
  // Errors of writing the file pass out to the caller's event handling.
  void btnOKClick();
  void btnCancelClick() { ModalResult = TModalResult::Cancel; }
  // The connection string edtDBStr stands for (its password in clear), for
  // the connection editor; and the editor's string put into the field.
  std::string DBStrConnection() const;
  void SetDBStrConnection(const std::string& connStr);
  // The digit filter of the numeric edits: whether a typed character is kept.
  static bool edtThreadCntKeyPress(char key);

 private:
  // The fields that show a copy as it is.
  static TPipeFields FieldsOf(const TPipeSet& pipe);
  // The channel name an entry has for the duplicate check: typed, or its copy's.
  std::string NameOf(std::size_t index) const;
  // Reads every entry with typed values, then the shown one; on a refusal
  // that entry stays selected.
  bool ReadTyped();

  TMMSZOLTConfig& Config;
  std::uint32_t Owner;
};

// Key codes of the platform's arrow keys.
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;

}  // namespace mmszolt::config::dialog

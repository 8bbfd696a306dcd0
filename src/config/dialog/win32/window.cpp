// The Win32 view of TfrmMMSZOLTSet: system controls at the dialog's pixel
// layout, each event copied into the model, handled there, and the model
// copied back.
#include "config/dialog/window.h"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/dialog/icon.h"
#include "config/dialog/model.h"
#include "config/dialog/win32/controls.h"
#include "mmszolt/pluginlib.h"
#include "platform/platform.h"
#include "ui/ui.h"
#include "ui/win32/win32.h"

namespace mmszolt::config::dialog {

namespace {

using win32::TDialog;
using win32::TGdiObject;

// Control ids. btnCancel is the dialog's cancel button: Escape and the close
// box press it. No button has IDOK: Enter presses the focused button only.
enum : int {
  // The dialog manager reports each control by its id, and Command picks the handler by it.
  IdPipe = 100,
  IdNewBtn,
  IdDelPipe,
  IdDBStr,
  IdDBSet,
  IdPipeName,
  IdPipeNO,
  IdQueueMax,
  IdThreadCnt,
  IdFetchCnt,
  IdScanSendSep,
  IdSpecialCode,
  IdValidDay,
  IdSpStatus,
  IdSendMobile,
  IdSendUnicome,
  IdSendTelecom,
  IdUseSend,
  IdProcessFail,
  // Counts up to 119 and so stays apart from the system's IDOK, which Command takes as the Enter
  // key.
  IdOK,
  IdCancel = IDCANCEL,
};

constexpr COLORREF LightYellow = RGB(255, 255, 225);

// The picture of btnDBSet: a small database drum ('.' dark, '+' light).
constexpr std::array<const char*, 14> DatabasePicture{
    "   ........   ", " ..++++++++.. ", ".++++++++++++.", " ..++++++++.. ", ".  ........  .",
    ".++........++.", ".++++++++++++.", " ..++++++++.. ", ".  ........  .", ".++........++.",
    ".++++++++++++.", ".++++++++++++.", " ..++++++++.. ", "   ........   "};

// Draws the picture into a 32-bit bitmap that the caller must delete. Blank cells take the current
// button colour, so no mask is needed. The result may be null when the bitmap cannot be made.
HBITMAP MakeDatabasePicture() {
  constexpr int size = 14;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  // A negative height puts the top row first, matching the order of the strings.
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return bitmap;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const char c = DatabasePicture[y][x];
      const COLORREF colour = c == '.' ? RGB(0x1F, 0x4E, 0x8C) : c == '+' ? RGB(0x7F, 0xB2, 0xE5) : face;
      // COLORREF keeps red in the low byte, the bitmap keeps blue there. RGB(0x1F, 0x4E, 0x8C) is
      // 0x008C4E1F as a COLORREF and becomes 0x001F4E8C here. Rows of 32-bit pixels need no
      // padding, so row 1, column 2 is element 16.
      pixels[y * size + x] = GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour);
    }
  }
  return bitmap;
}

class TSetWindow {
 public:
  TSetWindow(TMMSZOLTConfig& config, THostContext* host, std::uint32_t owner)
      : Owner(owner), Model(config, host, owner) {
    // The host's zqico.ico, when present, is the window's icon; one that
    // cannot be read leaves the dialog unshown.
    const std::string iconPath = HostIconPath();
    if (platform::Exists(iconPath)) {
      const TIconImage image = ReadIcon(iconPath);  // names the file when it cannot be read
      try {
        Icon = std::make_unique<win32::TWindowIcon>(image);
      } catch (const std::exception& e) {
        // The icon class does not know the file, so its path is added to the message here.
        throw std::runtime_error(std::string(e.what()) + " " + iconPath);
      }
    }
    // The handler captures this object's address, which is why the class cannot be copied. It is
    // called while the dialog is still being built, and Ready turns those calls away.
    Dialog = std::make_unique<TDialog>(ui::win32::OwnerHandle(owner), 379, 415, "ZOLT彩信接口设置",
                                       [this](UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
                                         return Handle(message, wParam, lParam, result);
                                       });
    TDialog& d = *Dialog;
    if (Icon) {
      // One icon serves both sizes. The window does not take ownership of it, so Icon has to stay
      // alive as long as the window does.
      SendMessageW(d.Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Icon->Handle()));
      SendMessageW(d.Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Icon->Handle()));
    }

    // Labels first: they take no focus, so the tab order is the order below.
    d.Label(10, 107, "数据库联接");
    d.Label(10, 132, "通道名称");
    d.Label(172, 132, "通道编号");
    d.Label(172, 157, "SP发送队列峰值");
    d.Label(10, 158, "发送线程数");
    d.Label(10, 182, "取待发数量");
    d.Label(172, 182, "发送池空后扫描间隔");
    d.Label(356, 182, "秒");
    d.Label(10, 207, "扩展尾号");
    d.Label(172, 206, "发送默认有效天数");

    // LBS_NOTIFY makes the list report selection changes, without which Command would never see a
    // click. LBS_NOINTEGRALHEIGHT keeps the height at 84 instead of cutting it to whole lines.
    // There is no sort style, so a line's index is also its index in Model.Items.
    lbPipe = d.Control(L"LISTBOX", IdPipe, "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, 10, 10, 279,
                       84, WS_EX_CLIENTEDGE);
    win32::SendArrowKeysToParent(lbPipe);
    d.Button(IdNewBtn, 299, 10, 70, 25, " 新建通道 ");
    d.Button(IdDelPipe, 299, 41, 70, 25, " 删除通道 ");
    edtDBStr = d.Edit(IdDBStr, 73, 104, 269, 19);
    const HWND btnDBSet = d.Button(IdDBSet, 345, 102, 24, 22, "", BS_BITMAP);
    // The button only borrows the bitmap; DbPicture deletes it.
    SendMessageW(btnDBSet, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(DbPicture.Get()));
    edtPipeName = d.Edit(IdPipeName, 73, 129, 86, 19);
    edtPipeNO = d.Edit(IdPipeNO, 283, 129, 86, 19, ES_READONLY);
    edtQueueMax = Digits(d.Edit(IdQueueMax, 283, 154, 86, 19));
    edtThreadCnt = Digits(d.Edit(IdThreadCnt, 73, 154, 86, 19));
    edtFetchCnt = Digits(d.Edit(IdFetchCnt, 73, 179, 86, 19));
    // Made before the OK button, so Tab reaches Cancel first although it stands to the right.
    d.Button(IdCancel, 299, 381, 70, 25, "取  消");
    d.Button(IdOK, 217, 381, 70, 25, "确  定");
    edtScanSendSep = Digits(d.Edit(IdScanSendSep, 283, 179, 69, 19));
    edtSpecialCode = Digits(d.Edit(IdSpecialCode, 73, 204, 86, 19));
    edtValidDay = Digits(d.Edit(IdValidDay, 283, 203, 86, 19));

    // The check boxes are the dialog's own children, drawn over their frames.
    d.GroupBox(10, 253, 359, 55, "发送类型");
    // The sums are the frame's corner plus an offset inside it: 10 + 37 and 253 + 18 put this box
    // at 47, 271.
    chkSendMobile = d.Check(IdSendMobile, 10 + 37, 253 + 18, 70, 17, "移动");
    chkSendUnicome = d.Check(IdSendUnicome, 10 + 148, 253 + 18, 70, 17, "联通");
    chkSendTelecom = d.Check(IdSendTelecom, 10 + 260, 253 + 18, 70, 17, "电信");
    d.GroupBox(10, 314, 359, 54, "启用选项");
    chkUseSend = d.Check(IdUseSend, 10 + 37, 314 + 18, 140, 17, "启用彩信发送线程");
    chkProcessFail = d.Check(IdProcessFail, 10 + 186, 314 + 18, 120, 17, "处理状态报告");
    // Made last and so last in the tab order, though it stands above both frames.
    chkSpStatus = d.Check(IdSpStatus, 10, 228, 358, 20, "处理状态报告时，是否需要回写SP发送状态到已发表");

    ShowModel();
    // Set only when every handle is filled in and the model is shown; an earlier event would read
    // controls that do not exist yet.
    Ready = true;
  }

  TSetWindow(const TSetWindow&) = delete;
  TSetWindow& operator=(const TSetWindow&) = delete;
  // Destroying the window still sends messages. Clearing the flag first keeps them from reaching
  // the model and controls during teardown.
  ~TSetWindow() { Ready = false; }

  // A box that a handler shows finds the controls showing what the handler
  // has done so far (a refused channel selected and its values shown).
  void Run() {
    // Model.ModalResult is the sole end condition; handlers close the dialog by setting it.
    Dialog->Run([this] { return Model.ModalResult != TModalResult::None; }, [this] { ShowModel(); });
  }

 private:
  // Returns the same handle, so that the call can wrap the creation of an edit.
  HWND Digits(HWND edit) {
    win32::FilterTypedCharacters(edit, &TfrmMMSZOLTSet::edtThreadCntKeyPress);
    return edit;
  }

  bool Handle(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    if (!Ready) return false;
    switch (message) {
      case win32::WM_SHOWN:
        // Goes through Event like a user action, so an error in it is shown in a message box too.
        Event([this] { Model.FormShow(); });
        return true;
      case win32::WM_LISTKEY:
        // The list has not moved its selection; the model picks the new line and ShowModel then
        // selects it.
        Event([this, wParam] { Model.lbPipeKeyDown(static_cast<int>(wParam)); });
        return true;
      case WM_CTLCOLORSTATIC:
        // The read-only edit asks for its colours as a static control does.
        if (reinterpret_cast<HWND>(lParam) != edtPipeNO) return false;
        // The text background needs the same colour as the brush, or the characters would stand on
        // patches of another shade.
        SetBkColor(reinterpret_cast<HDC>(wParam), LightYellow);
        result = reinterpret_cast<INT_PTR>(YellowBrush.Get());
        return true;
      case WM_COMMAND:
        return Command(LOWORD(wParam), HIWORD(wParam));
      default:
        return false;
    }
  }

  bool Command(int id, int code) {
    switch (id) {
      // The dialog manager sends IDOK for Enter although no control has that id. Pressing the
      // focused button leads back into Command with the button's own id.
      case IDOK:  // Enter
        win32::PressFocusedButton(Dialog->Handle());
        return true;
      case IdCancel:
        Event([this] { Model.btnCancelClick(); });
        return true;
      case IdPipe:
        if (code != LBN_SELCHANGE) return false;
        Event([this] {
          const LRESULT index = SendMessageW(lbPipe, LB_GETCURSEL, 0, 0);
          // With no line selected the model keeps its present index instead of receiving LB_ERR.
          Model.lbPipeClick(index == LB_ERR ? Model.ItemIndex : static_cast<int>(index));
        });
        return true;
      default:
        break;
    }
    // Notices from edits, such as EN_CHANGE, stop here. Clicks on check boxes fall through to the
    // default below, since the next event reads their state anyway.
    if (code != BN_CLICKED) return false;
    switch (id) {
      case IdNewBtn:
        Event([this] { Model.btnNewBtnClick(); });
        return true;
      case IdDelPipe:
        Event([this] { Model.btnDelPipeClick(); });
        return true;
      case IdDBSet:
        Event([this] { btnDBSetClick(); });
        return true;
      case IdOK:
        Event([this] { Model.btnOKClick(); });
        return true;
      default:
        return false;
    }
  }

  void btnDBSetClick() {
    const std::optional<std::string> text =
        EditConnectionString(Model.DBStrConnection(), ui::win32::HandleValue(Dialog->Handle()));
    if (text) Model.SetDBStrConnection(*text);
  }

  // Runs one handler between copying the controls into the model and back;
  // an error is shown to the user and the dialog stays open.
  void Event(const std::function<void()>& action) {
    const TFocus focus = Model.RunEvent([&] { ReadControls(); }, action);
    ShowModel();
    if (focus == TFocus::edtPipeName) Dialog->Focus(edtPipeName);
    if (focus == TFocus::edtFetchCnt) Dialog->Focus(edtFetchCnt);
    // Wakes the modal loop, which then sees that the dialog has closed.
    if (Model.ModalResult != TModalResult::None) PostMessageW(Dialog->Handle(), WM_NULL, 0, 0);
  }

  static bool Checked(HWND check) { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  static void SetChecked(HWND check, bool on) { SendMessageW(check, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

  // Has to cover the same fields as ShowModel. A field read here but not shown there would lose a
  // handler's change, because the next event would read the old control text over it.
  void ReadControls() {
    using ui::win32::GetText;
    TPipeFields& f = Model.Fields;
    f.DBStr = GetText(edtDBStr);
    f.PipeName = GetText(edtPipeName);
    f.PipeNO = GetText(edtPipeNO);
    f.QueueMax = GetText(edtQueueMax);
    f.ThreadCnt = GetText(edtThreadCnt);
    f.FetchCnt = GetText(edtFetchCnt);
    f.ScanSendSep = GetText(edtScanSendSep);
    f.SpecialCode = GetText(edtSpecialCode);
    f.ValidDay = GetText(edtValidDay);
    f.SpStatus = Checked(chkSpStatus);
    f.SendMobile = Checked(chkSendMobile);
    f.SendUnicome = Checked(chkSendUnicome);
    f.SendTelecom = Checked(chkSendTelecom);
    f.UseSend = Checked(chkUseSend);
    f.ProcessFail = Checked(chkProcessFail);
  }

  void ShowModel() {
    using ui::win32::SetText;
    // The lines are rebuilt only when they changed.
    const auto count = static_cast<std::size_t>(SendMessageW(lbPipe, LB_GETCOUNT, 0, 0));
    // A different count settles it at once; otherwise lines are compared up to the first that
    // differs. Two empty lists count as the same.
    bool same = count == Model.Items.size();
    for (std::size_t i = 0; same && i < count; ++i) {
      const auto length = SendMessageW(lbPipe, LB_GETTEXTLEN, i, 0);
      // LB_GETTEXT also writes a terminating null, so a line of 5 characters needs room for 6; the
      // resize below drops the extra one before the comparison. An error length counts as 0.
      std::wstring line(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
      SendMessageW(lbPipe, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
      line.resize(static_cast<std::size_t>(length > 0 ? length : 0));
      same = line == ui::win32::Widen(Model.Items[i].Text);
    }
    if (!same) {
      SendMessageW(lbPipe, LB_RESETCONTENT, 0, 0);
      for (const TPipeEntry& entry : Model.Items)
        SendMessageW(lbPipe, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ui::win32::Widen(entry.Text).c_str()));
    }
    // Setting the selection by message raises no LBN_SELCHANGE, so this does not start another
    // event.
    SendMessageW(lbPipe, LB_SETCURSEL, static_cast<WPARAM>(Model.ItemIndex), 0);  // -1: none
    const TPipeFields& f = Model.Fields;
    SetText(edtDBStr, f.DBStr);
    SetText(edtPipeName, f.PipeName);
    SetText(edtPipeNO, f.PipeNO);
    SetText(edtQueueMax, f.QueueMax);
    SetText(edtThreadCnt, f.ThreadCnt);
    SetText(edtFetchCnt, f.FetchCnt);
    SetText(edtScanSendSep, f.ScanSendSep);
    SetText(edtSpecialCode, f.SpecialCode);
    SetText(edtValidDay, f.ValidDay);
    SetChecked(chkSpStatus, f.SpStatus);
    SetChecked(chkSendMobile, f.SendMobile);
    SetChecked(chkSendUnicome, f.SendUnicome);
    SetChecked(chkSendTelecom, f.SendTelecom);
    SetChecked(chkUseSend, f.UseSend);
    SetChecked(chkProcessFail, f.ProcessFail);
  }

  std::uint32_t Owner;
  // Declared before the dialog and so destroyed after it.
  TfrmMMSZOLTSet Model;
  // Guards Handle: true only between the end of the constructor and the start of the destructor.
  bool Ready = false;
  // What the controls draw with outlives the window, which goes first.
  TGdiObject<HBITMAP> DbPicture{MakeDatabasePicture()};
  // Handed to the system each time the read-only edit is painted, and not deleted by it, so one
  // brush is kept for the whole life of the dialog.
  TGdiObject<HBRUSH> YellowBrush{CreateSolidBrush(LightYellow)};
  // Null when the host has no icon file; the window then keeps the default icon.
  std::unique_ptr<win32::TWindowIcon> Icon;
  std::unique_ptr<TDialog> Dialog;

  // These handles belong to the dialog window, which destroys its children with itself, so they
  // are not released here.
  HWND lbPipe = nullptr;
  HWND edtDBStr = nullptr;
  HWND edtPipeName = nullptr;
  HWND edtPipeNO = nullptr;
  HWND edtQueueMax = nullptr;
  HWND edtThreadCnt = nullptr;
  HWND edtFetchCnt = nullptr;
  HWND edtScanSendSep = nullptr;
  HWND edtSpecialCode = nullptr;
  HWND edtValidDay = nullptr;
  HWND chkSpStatus = nullptr;
  HWND chkSendMobile = nullptr;
  HWND chkSendUnicome = nullptr;
  HWND chkSendTelecom = nullptr;
  HWND chkUseSend = nullptr;
  HWND chkProcessFail = nullptr;
};

}  // namespace

// Only builds the path, in the folder that ExecutableDir gives; the caller checks whether the file
// exists.
std::string HostIconPath() { return ExecutableDir() + platform::PathSeparator + "zqico.ico"; }

// Blocks until the dialog is closed. The toolkit is prepared before any window is made. Errors
// while building the dialog, such as an unreadable icon, go to the caller, while those derived
// from std::exception in later events are shown by Event.
void ShowConfigDialog(TMMSZOLTConfig& config, THostContext* hostContext, std::uint32_t owner) {
  ui::PrepareToolkit();
  TSetWindow window(config, hostContext, owner);
  window.Run();
}

}  // namespace mmszolt::config::dialog

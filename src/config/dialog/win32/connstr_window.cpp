// The Win32 view of the connection-string editor, in place of the platform's
// data-link editor: a provider choice and its fields, or the raw text when the
// string was not understood.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/dialog/connstr.h"
#include "config/dialog/win32/controls.h"
#include "config/dialog/window.h"
#include "ui/ui.h"
#include "ui/win32/win32.h"

namespace mmszolt::config::dialog {

namespace {

using win32::TDialog;

// Field rows start at FirstRow + row * RowH. The fifth row begins at 48 + 4 * 28 = 160 and ends at
// 182, clear of the buttons at 212.
constexpr int FieldX = 100, FieldW = 268, FieldH = 22, RowH = 28, FirstRow = 48;

// Starting at 100 keeps these apart from the system's IDOK and IDCANCEL. IdOk is the button, while
// IDOK is what Enter sends.
enum : int { IdProvider = 100, IdFile, IdHost, IdPort, IdDatabase, IdUser, IdPassword, IdRaw, IdTest, IdOk };

// Keeps the controls and Model in step: Action reads the controls into Model, runs one step and
// shows Model again. Run returns the built string, or nothing when the editor was cancelled.
class TConnStrWindow {
 public:
  TConnStrWindow(const std::string& text, std::uint32_t owner) : Model(text) {
    Dialog = std::make_unique<TDialog>(
        ui::win32::OwnerHandle(owner), 380, 250, "数据库联接", [this](UINT message, WPARAM wParam, LPARAM, INT_PTR&) {
          // Creating and filling controls can already send notifications, so commands are ignored
          // until Ready is set at the end of the constructor.
          return Ready && message == WM_COMMAND && Command(LOWORD(wParam), HIWORD(wParam));
        });
    TDialog& d = *Dialog;
    ProviderLabel = d.Label(12, 15, "数据源类型");
    // The height of a drop-down box includes its opened list, hence the extra 100.
    Provider = d.Control(L"COMBOBOX", IdProvider, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, FieldX, 12, FieldW,
                         FieldH + 100);
    // The order matters: ReadControls and ShowModel take index 1 as PostgreSQL and index 0 as
    // SQLite.
    for (const char* name : {"SQLite 数据库文件", "PostgreSQL 服务器"})
      SendMessageW(Provider, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ui::win32::Widen(name).c_str()));

    // The three groups occupy the same rows, and ShowModel leaves only one of them visible.
    SQLiteGroup = {d.Label(12, FirstRow + 3, "数据库文件")};
    File = Field(IdFile, 0);
    SQLiteGroup.push_back(File);

    PostgresGroup = {d.Label(12, FirstRow + 3, "服务器"), d.Label(12, FirstRow + RowH + 3, "端口"),
                     d.Label(12, FirstRow + 2 * RowH + 3, "数据库"), d.Label(12, FirstRow + 3 * RowH + 3, "用户名"),
                     d.Label(12, FirstRow + 4 * RowH + 3, "密码")};
    Host = Field(IdHost, 0);
    Port = Field(IdPort, 1);
    Database = Field(IdDatabase, 2);
    User = Field(IdUser, 3);
    Password = Field(IdPassword, 4, ES_PASSWORD);  // shown masked
    PostgresGroup.insert(PostgresGroup.end(), {Host, Port, Database, User, Password});

    RawGroup = {d.Label(12, FirstRow + 3, "连接字符串"),
                d.Label(12, FirstRow + RowH + 3, "无法识别此连接字符串，请直接编辑其文本。")};
    Raw = Field(IdRaw, 0);
    RawGroup.push_back(Raw);

    d.Button(IdTest, 12, 212, 86, 26, "测试连接");
    d.Button(IdOk, 190, 212, 86, 26, "确定");
    d.Button(IDCANCEL, 282, 212, 86, 26, "取消");
    ShowModel();
    Ready = true;
  }

  TConnStrWindow(const TConnStrWindow&) = delete;
  TConnStrWindow& operator=(const TConnStrWindow&) = delete;
  // The control groups are destroyed before Dialog, so a command arriving while the window goes
  // down must not reach them.
  ~TConnStrWindow() { Ready = false; }

  std::optional<std::string> Run() {
    Dialog->Run([this] { return Closed; });
    return Result;
  }

 private:
  HWND Field(int id, int row, DWORD style = 0) {
    return Dialog->Edit(id, FieldX, FirstRow + row * RowH, FieldW, FieldH, style);
  }

  // Returns true when the command was dealt with; other notifications go back to the dialog.
  bool Command(int id, int code) {
    switch (id) {
      case IDOK:  // Enter
        win32::PressFocusedButton(Dialog->Handle());
        return true;
      case IDCANCEL:  // the button, Escape and the close box
        Close();
        return true;
      case IdProvider:
        if (code != CBN_SELCHANGE) return false;
        // The empty step is enough: Action reads the new choice into Model, and ShowModel then
        // switches the visible group.
        Action([this] {});
        return true;
      case IdTest:
        if (code != BN_CLICKED) return false;
        Action([this] { Model.btnTestClick(ui::win32::HandleValue(Dialog->Handle())); });
        return true;
      case IdOk:
        if (code != BN_CLICKED) return false;
        Action([this] {
          // Build comes before Close, so if it throws, the editor stays open with Result still
          // empty.
          Result = Model.Build();
          Close();
        });
        return true;
      default:
        return false;
    }
  }

  void Close() {
    Closed = true;
    PostMessageW(Dialog->Handle(), WM_NULL, 0, 0);  // wakes the modal loop
  }

  // The fields into the model, the action, the model back into the fields;
  // an error is shown and the editor stays open.
  void Action(const std::function<void()>& action) {
    // Reading the controls is inside the try as well, so its errors are shown the same way.
    try {
      ReadControls();
      action();
    } catch (const std::exception& e) {
      ui::MessageBox(ui::win32::HandleValue(Dialog->Handle()), e.what(), "系统提示", ui::TMsgButtons::Ok,
                     ui::TMsgIcon::Error);
    }
    if (!Closed) ShowModel();
  }

  void ReadControls() {
    using ui::win32::GetText;
    // In raw mode only the text counts; the provider and its fields in Model are left alone.
    if (Model.Raw) {
      Model.RawText = GetText(Raw);
      return;
    }
    // Anything but index 1, including no selection, counts as SQLite. The hidden group's fields
    // are read too, so switching the provider and back keeps what was typed.
    Model.Provider = SendMessageW(Provider, CB_GETCURSEL, 0, 0) == 1 ? TProvider::PostgreSQL : TProvider::SQLite;
    Model.File = GetText(File);
    Model.Host = GetText(Host);
    Model.Port = GetText(Port);
    Model.Database = GetText(Database);
    Model.User = GetText(User);
    Model.Password = GetText(Password);
  }

  void ShowModel() {
    using ui::win32::SetText;
    SendMessageW(Provider, CB_SETCURSEL, Model.Provider == TProvider::PostgreSQL ? 1 : 0, 0);
    SetText(File, Model.File);
    SetText(Host, Model.Host);
    SetText(Port, Model.Port);
    SetText(Database, Model.Database);
    SetText(User, Model.User);
    SetText(Password, Model.Password);
    SetText(Raw, Model.RawText);
    const auto visible = [](const std::vector<HWND>& controls, bool on) {
      for (HWND control : controls) ShowWindow(control, on ? SW_SHOW : SW_HIDE);
    };
    visible({Provider, ProviderLabel}, !Model.Raw);
    visible(SQLiteGroup, !Model.Raw && Model.Provider == TProvider::SQLite);
    visible(PostgresGroup, !Model.Raw && Model.Provider == TProvider::PostgreSQL);
    visible(RawGroup, Model.Raw);
  }

  TConnStrEditor Model;
  std::optional<std::string> Result;
  bool Closed = false;
  bool Ready = false;
  // Declared after Model, Closed and Ready, so it is destroyed before them and its message handler
  // never sees them gone.
  std::unique_ptr<TDialog> Dialog;

  HWND ProviderLabel = nullptr;
  HWND Provider = nullptr;
  std::vector<HWND> SQLiteGroup, PostgresGroup, RawGroup;
  HWND File = nullptr;
  HWND Host = nullptr;
  HWND Port = nullptr;
  HWND Database = nullptr;
  HWND User = nullptr;
  HWND Password = nullptr;
  HWND Raw = nullptr;
};

}  // namespace

// Blocks until the editor is closed. An empty optional means cancelled, which differs from an
// accepted string that happens to be empty.
std::optional<std::string> EditConnectionString(const std::string& text, std::uint32_t owner) {
  ui::PrepareToolkit();
  TConnStrWindow window(text, owner);
  return window.Run();
}

}  // namespace mmszolt::config::dialog

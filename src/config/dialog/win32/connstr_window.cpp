// The Win32 view of the connection-string editor, in place of the platform's
// data-link editor: a provider choice and its fields (SQLite, PostgreSQL,
// ODBC), or the raw text when the string was not understood.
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

constexpr int FieldX = 100, FieldW = 268, FieldH = 22, RowH = 28, FirstRow = 48;
// Room for the ODBC form's eight rows; the buttons below them.
constexpr int Rows = 8, ButtonY = FirstRow + Rows * RowH + 6, WindowH = ButtonY + 38;

enum : int {
  IdProvider = 100,
  IdFile,
  IdHost,
  IdPort,
  IdDatabase,
  IdUser,
  IdPassword,
  IdSourceKind,
  IdOdbcSource,
  IdOdbcServer,
  IdOdbcPort,
  IdOdbcDatabase,
  IdOdbcUser,
  IdOdbcPassword,
  IdOdbcDialect,
  IdOdbcOther,
  IdRaw,
  IdTest,
  IdOk
};

class TConnStrWindow {
 public:
  TConnStrWindow(const std::string& text, std::uint32_t owner) : Model(text) {
    Dialog =
        std::make_unique<TDialog>(ui::win32::OwnerHandle(owner), 380, WindowH, "数据库联接",
                                  [this](UINT message, WPARAM wParam, LPARAM, INT_PTR&) {
                                    return Ready && message == WM_COMMAND && Command(LOWORD(wParam), HIWORD(wParam));
                                  });
    TDialog& d = *Dialog;
    ProviderLabel = d.Label(12, 15, "数据源类型");
    Provider = d.Control(L"COMBOBOX", IdProvider, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, FieldX, 12, FieldW,
                         FieldH + 100);
    for (const char* name : {"SQLite 数据库文件", "PostgreSQL 服务器", "ODBC 数据源"})
      SendMessageW(Provider, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ui::win32::Widen(name).c_str()));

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

    // ODBC: a driver or a data source name, the usual keys, and every other
    // key as text.
    SourceKind = d.Control(L"COMBOBOX", IdSourceKind, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 12, FirstRow,
                           FieldX - 16, FieldH + 60);
    for (const char* name : {"驱动程序", "数据源名"})
      SendMessageW(SourceKind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ui::win32::Widen(name).c_str()));
    OdbcGroup = {SourceKind,
                 d.Label(12, FirstRow + RowH + 3, "服务器"),
                 d.Label(12, FirstRow + 2 * RowH + 3, "端口"),
                 d.Label(12, FirstRow + 3 * RowH + 3, "数据库"),
                 d.Label(12, FirstRow + 4 * RowH + 3, "用户名"),
                 d.Label(12, FirstRow + 5 * RowH + 3, "密码"),
                 d.Label(12, FirstRow + 6 * RowH + 3, "SQL方言"),
                 d.Label(12, FirstRow + 7 * RowH + 3, "其他参数")};
    OdbcSource = Field(IdOdbcSource, 0);
    OdbcServer = Field(IdOdbcServer, 1);
    OdbcPort = Field(IdOdbcPort, 2);
    OdbcDatabase = Field(IdOdbcDatabase, 3);
    OdbcUser = Field(IdOdbcUser, 4);
    OdbcPassword = Field(IdOdbcPassword, 5, ES_PASSWORD);
    OdbcDialect = Field(IdOdbcDialect, 6);
    OdbcOther = Field(IdOdbcOther, 7);
    OdbcGroup.insert(OdbcGroup.end(),
                     {OdbcSource, OdbcServer, OdbcPort, OdbcDatabase, OdbcUser, OdbcPassword, OdbcDialect, OdbcOther});

    RawGroup = {d.Label(12, FirstRow + 3, "连接字符串"),
                d.Label(12, FirstRow + RowH + 3, "无法识别此连接字符串，请直接编辑其文本。")};
    Raw = Field(IdRaw, 0);
    RawGroup.push_back(Raw);

    d.Button(IdTest, 12, ButtonY, 86, 26, "测试连接");
    d.Button(IdOk, 190, ButtonY, 86, 26, "确定");
    d.Button(IDCANCEL, 282, ButtonY, 86, 26, "取消");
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
    if (Model.Raw) {
      Model.RawText = UnmaskPassword(GetText(Raw), Model.RawText);
      return;
    }
    // The form shown gives the values; switching forms keeps the other's.
    const TProvider shown = Model.Provider;
    const LRESULT choice = SendMessageW(Provider, CB_GETCURSEL, 0, 0);
    Model.Provider = static_cast<TProvider>(choice == CB_ERR ? 0 : choice);
    if (shown == TProvider::SQLite) Model.File = GetText(File);
    if (shown == TProvider::PostgreSQL) {
      Model.Host = GetText(Host);
      Model.Port = GetText(Port);
      Model.Database = GetText(Database);
      Model.User = GetText(User);
      Model.Password = GetText(Password);
    }
    if (shown == TProvider::ODBC) {
      Model.UseDsn = SendMessageW(SourceKind, CB_GETCURSEL, 0, 0) == 1;
      Model.Source = GetText(OdbcSource);
      Model.Host = GetText(OdbcServer);
      Model.Port = GetText(OdbcPort);
      Model.Database = GetText(OdbcDatabase);
      Model.User = GetText(OdbcUser);
      Model.Password = GetText(OdbcPassword);
      Model.Dialect = GetText(OdbcDialect);
      Model.OdbcOther = GetText(OdbcOther);
    }
  }

  void ShowModel() {
    using ui::win32::SetText;
    SendMessageW(Provider, CB_SETCURSEL, static_cast<WPARAM>(Model.Provider), 0);
    SetText(File, Model.File);
    SetText(Host, Model.Host);
    SetText(Port, Model.Port);
    SetText(Database, Model.Database);
    SetText(User, Model.User);
    SetText(Password, Model.Password);
    SendMessageW(SourceKind, CB_SETCURSEL, Model.UseDsn ? 1 : 0, 0);
    SetText(OdbcSource, Model.Source);
    SetText(OdbcServer, Model.Host);
    SetText(OdbcPort, Model.Port);
    SetText(OdbcDatabase, Model.Database);
    SetText(OdbcUser, Model.User);
    SetText(OdbcPassword, Model.Password);
    SetText(OdbcDialect, Model.Dialect);
    SetText(OdbcOther, Model.OdbcOther);
    SetText(Raw, MaskPassword(Model.RawText));
    const auto visible = [](const std::vector<HWND>& controls, bool on) {
      for (HWND control : controls) ShowWindow(control, on ? SW_SHOW : SW_HIDE);
    };
    visible({Provider, ProviderLabel}, !Model.Raw);
    visible(SQLiteGroup, !Model.Raw && Model.Provider == TProvider::SQLite);
    visible(PostgresGroup, !Model.Raw && Model.Provider == TProvider::PostgreSQL);
    visible(OdbcGroup, !Model.Raw && Model.Provider == TProvider::ODBC);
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
  std::vector<HWND> SQLiteGroup, PostgresGroup, OdbcGroup, RawGroup;
  HWND SourceKind = nullptr;
  HWND OdbcSource = nullptr;
  HWND OdbcServer = nullptr;
  HWND OdbcPort = nullptr;
  HWND OdbcDatabase = nullptr;
  HWND OdbcUser = nullptr;
  HWND OdbcPassword = nullptr;
  HWND OdbcDialect = nullptr;
  HWND OdbcOther = nullptr;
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

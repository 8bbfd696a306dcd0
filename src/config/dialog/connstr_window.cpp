// The FLTK view of the connection-string editor, in place of the platform's
// data-link editor: a provider choice and its fields (SQLite, PostgreSQL,
// ODBC), or the raw text when the string was not understood.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's None would replace the enumerators of that name below.
#undef None

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/dialog/connstr.h"
#include "config/dialog/widgets.h"
#include "config/dialog/window.h"
#include "ui/button.h"
#include "ui/ui.h"

namespace mmszolt::config::dialog {

namespace {

constexpr int FontSize = 12;
constexpr int FieldX = 100, FieldW = 268, FieldH = 22, RowH = 28, FirstRow = 48;
// Room for the ODBC form's eight rows; the buttons below them.
constexpr int Rows = 8, ButtonY = FirstRow + Rows * RowH + 6, WindowH = ButtonY + 38;

class TConnStrWindow {
 public:
  TConnStrWindow(const std::string& text, std::uint32_t owner) : Owner(owner), Model(text) {
    Win = std::make_unique<Fl_Double_Window>(380, WindowH);
    Win->copy_label(ui::GbkToUtf8("数据库联接").c_str());
    Win->xclass("MMSZOLTConnStr");
    Win->box(FL_UP_BOX);  // stands out over the dialog it belongs to
    Win->callback(&TConnStrWindow::OnCancel, this);
    Win->begin();
    fl_font(FL_HELVETICA, FontSize);

    ProviderLabel = Label(12, 15, "数据源类型");
    Provider = Make<Fl_Choice>(FieldX, 12, FieldW, FieldH);
    Provider->textsize(FontSize);
    Provider->add(ui::GbkToUtf8("SQLite 数据库文件").c_str());
    Provider->add(ui::GbkToUtf8("PostgreSQL 服务器").c_str());
    Provider->add(ui::GbkToUtf8("ODBC 数据源").c_str());
    Provider->callback(&TConnStrWindow::OnProvider, this);

    SQLiteGroup = Make<Fl_Group>(0, FirstRow - 4, 380, Rows * RowH);
    Label(12, FirstRow + 3, "数据库文件");
    File = Field<Fl_Input>(0);
    SQLiteGroup->end();

    PostgresGroup = Make<Fl_Group>(0, FirstRow - 4, 380, Rows * RowH);
    Label(12, FirstRow + 3, "服务器");
    Host = Field<Fl_Input>(0);
    Label(12, FirstRow + RowH + 3, "端口");
    Port = Field<Fl_Input>(1);
    Label(12, FirstRow + 2 * RowH + 3, "数据库");
    Database = Field<Fl_Input>(2);
    Label(12, FirstRow + 3 * RowH + 3, "用户名");
    User = Field<Fl_Input>(3);
    Label(12, FirstRow + 4 * RowH + 3, "密码");
    Password = Field<Fl_Secret_Input>(4);  // shown masked
    Password->textfont(FL_COURIER);        // the CJK font has no bullet for the mask
    PostgresGroup->end();

    // ODBC: a driver or a data source name, the usual keys, and every other
    // key as text.
    OdbcGroup = Make<Fl_Group>(0, FirstRow - 4, 380, Rows * RowH);
    SourceKind = Make<Fl_Choice>(12, FirstRow, FieldX - 16, FieldH);
    SourceKind->textsize(FontSize);
    SourceKind->add(ui::GbkToUtf8("驱动程序").c_str());
    SourceKind->add(ui::GbkToUtf8("数据源名").c_str());
    OdbcSource = Field<Fl_Input>(0);
    Label(12, FirstRow + RowH + 3, "服务器");
    OdbcServer = Field<Fl_Input>(1);
    Label(12, FirstRow + 2 * RowH + 3, "端口");
    OdbcPort = Field<Fl_Input>(2);
    Label(12, FirstRow + 3 * RowH + 3, "数据库");
    OdbcDatabase = Field<Fl_Input>(3);
    Label(12, FirstRow + 4 * RowH + 3, "用户名");
    OdbcUser = Field<Fl_Input>(4);
    Label(12, FirstRow + 5 * RowH + 3, "密码");
    OdbcPassword = Field<Fl_Secret_Input>(5);
    OdbcPassword->textfont(FL_COURIER);
    Label(12, FirstRow + 6 * RowH + 3, "SQL方言");
    OdbcDialect = Field<Fl_Input>(6);
    Label(12, FirstRow + 7 * RowH + 3, "其他参数");
    OdbcOther = Field<Fl_Input>(7);
    OdbcGroup->end();

    RawGroup = Make<Fl_Group>(0, FirstRow - 4, 380, Rows * RowH);
    Label(12, FirstRow + 3, "连接字符串");
    Raw = Field<Fl_Input>(0);
    Label(12, FirstRow + RowH + 3, "无法识别此连接字符串，请直接编辑其文本。");
    RawGroup->end();

    Win->begin();
    Button(12, ButtonY, 86, 26, "测试连接", [this] {
      ReadWidgets();
      Model.btnTestClick(static_cast<std::uint32_t>(fl_xid(Win.get())));
    });
    Button(190, ButtonY, 86, 26, "确定", [this] {
      ReadWidgets();
      Result = Model.Build();
      Win->hide();
    });
    Button(282, ButtonY, 86, 26, "取消", [this] { Win->hide(); });
    Win->end();
    ShowModel();
  }

  TConnStrWindow(const TConnStrWindow&) = delete;
  TConnStrWindow& operator=(const TConnStrWindow&) = delete;

  // Runs its own event loop until a callback hides the window. Result is still empty after a
  // cancel, so the caller can tell that from an accepted empty string.
  std::optional<std::string> Run() {
    Win->position((Fl::w() - Win->w()) / 2, (Fl::h() - Win->h()) / 2);
    Win->set_modal();
    Win->show();
    if (Owner != 0) {
      // The owner is known only by its X window id, so the relation is set through Xlib. It has to
      // follow show(), because the window has no X id before that.
      XSetTransientForHint(fl_display, fl_xid(Win.get()), static_cast<::Window>(Owner));
      XFlush(fl_display);
    }
    while (Win->shown()) Fl::wait();
    return Result;
  }

 private:
  // FLTK hands a callback a single pointer, so the window and the action travel together in one
  // object.
  struct TCallback {
    TConnStrWindow* Self;
    std::function<void()> Action;
  };

  // A new FLTK widget joins the group that is open at that moment, so the place of a call between
  // begin and end decides the parent.
  template <class W>
  W* Make(int x, int y, int w, int h, const char* gbkLabel = nullptr) {
    auto widget = std::make_unique<W>(x, y, w, h);
    widget->labelsize(FontSize);
    // copy_label, because the converted string is a temporary and label() would keep only its
    // pointer.
    if (gbkLabel != nullptr) widget->copy_label(ui::GbkToUtf8(gbkLabel).c_str());
    return Widgets.Add(std::move(widget));
  }

  Fl_Box* Label(int x, int y, const char* gbk) {
    const std::string text = ui::GbkToUtf8(gbk);
    auto* box = Make<Fl_Box>(x, y, static_cast<int>(fl_width(text.c_str())) + 2, 15, gbk);
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    return box;
  }

  template <class W>
  W* Field(int row) {
    W* field = Make<W>(FieldX, FirstRow + row * RowH, FieldW, FieldH);
    field->textsize(FontSize);
    return field;
  }

  void Button(int x, int y, int w, int h, const char* gbk, std::function<void()> action) {
    auto* button = Make<ui::TFocusButton>(x, y, w, h, gbk);
    // Allocated one by one: the button keeps the raw address, which must not move when the vector
    // grows.
    Callbacks.push_back(std::make_unique<TCallback>(TCallback{this, std::move(action)}));
    button->callback(&TConnStrWindow::OnButton, Callbacks.back().get());
  }

  // Stops exceptions here, so that a failing action shows its message instead of unwinding through
  // FLTK's event loop.
  static void OnButton(Fl_Widget*, void* data) {
    auto* callback = static_cast<TCallback*>(data);
    try {
      callback->Action();
    } catch (const std::exception& e) {
      ui::MessageBox(callback->Self->Owner, e.what(), "系统提示", ui::TMsgButtons::Ok, ui::TMsgIcon::Error);
    }
  }

  static void OnCancel(Fl_Widget*, void* data) { static_cast<TConnStrWindow*>(data)->Win->hide(); }

  // Reads before showing: the new choice enters the model along with all the fields, so text typed
  // for one provider is still there after switching to the other and back.
  static void OnProvider(Fl_Widget*, void* data) {
    auto* self = static_cast<TConnStrWindow*>(data);
    self->ReadWidgets();
    self->ShowModel();
  }

  void ReadWidgets() {
    if (Model.Raw) {
      Model.RawText = UnmaskPassword(ui::Utf8ToGbk(Raw->value()), Model.RawText);
      return;
    }
    // The form shown gives the values; switching forms keeps the other's.
    const TProvider shown = Model.Provider;
    Model.Provider = static_cast<TProvider>(Provider->value() < 0 ? 0 : Provider->value());
    if (shown == TProvider::SQLite) Model.File = ui::Utf8ToGbk(File->value());
    if (shown == TProvider::PostgreSQL) {
      Model.Host = ui::Utf8ToGbk(Host->value());
      Model.Port = ui::Utf8ToGbk(Port->value());
      Model.Database = ui::Utf8ToGbk(Database->value());
      Model.User = ui::Utf8ToGbk(User->value());
      Model.Password = ui::Utf8ToGbk(Password->value());
    }
    if (shown == TProvider::ODBC) {
      Model.UseDsn = SourceKind->value() == 1;
      Model.Source = ui::Utf8ToGbk(OdbcSource->value());
      Model.Host = ui::Utf8ToGbk(OdbcServer->value());
      Model.Port = ui::Utf8ToGbk(OdbcPort->value());
      Model.Database = ui::Utf8ToGbk(OdbcDatabase->value());
      Model.User = ui::Utf8ToGbk(OdbcUser->value());
      Model.Password = ui::Utf8ToGbk(OdbcPassword->value());
      Model.Dialect = ui::Utf8ToGbk(OdbcDialect->value());
      Model.OdbcOther = ui::Utf8ToGbk(OdbcOther->value());
    }
  }

  void ShowModel() {
    Provider->value(static_cast<int>(Model.Provider));
    File->value(ui::GbkToUtf8(Model.File).c_str());
    Host->value(ui::GbkToUtf8(Model.Host).c_str());
    Port->value(ui::GbkToUtf8(Model.Port).c_str());
    Database->value(ui::GbkToUtf8(Model.Database).c_str());
    User->value(ui::GbkToUtf8(Model.User).c_str());
    Password->value(ui::GbkToUtf8(Model.Password).c_str());
    SourceKind->value(Model.UseDsn ? 1 : 0);
    OdbcSource->value(ui::GbkToUtf8(Model.Source).c_str());
    OdbcServer->value(ui::GbkToUtf8(Model.Host).c_str());
    OdbcPort->value(ui::GbkToUtf8(Model.Port).c_str());
    OdbcDatabase->value(ui::GbkToUtf8(Model.Database).c_str());
    OdbcUser->value(ui::GbkToUtf8(Model.User).c_str());
    OdbcPassword->value(ui::GbkToUtf8(Model.Password).c_str());
    OdbcDialect->value(ui::GbkToUtf8(Model.Dialect).c_str());
    OdbcOther->value(ui::GbkToUtf8(Model.OdbcOther).c_str());
    Raw->value(ui::GbkToUtf8(MaskPassword(Model.RawText)).c_str());
    const auto visible = [](Fl_Widget* w, bool on) { on ? w->show() : w->hide(); };
    visible(Provider, !Model.Raw);
    visible(ProviderLabel, !Model.Raw);
    visible(SQLiteGroup, !Model.Raw && Model.Provider == TProvider::SQLite);
    visible(PostgresGroup, !Model.Raw && Model.Provider == TProvider::PostgreSQL);
    visible(OdbcGroup, !Model.Raw && Model.Provider == TProvider::ODBC);
    visible(RawGroup, Model.Raw);
    Win->redraw();
  }

  std::uint32_t Owner;
  TConnStrEditor Model;
  std::optional<std::string> Result;
  // Members are destroyed in reverse order: Widgets goes before Win, as a FLTK group deletes the
  // children still in it, and the callback data outlives both.
  std::vector<std::unique_ptr<TCallback>> Callbacks;
  std::unique_ptr<Fl_Double_Window> Win;
  TWidgetList Widgets;

  Fl_Box* ProviderLabel = nullptr;
  Fl_Choice* Provider = nullptr;
  Fl_Group* SQLiteGroup = nullptr;
  Fl_Input* File = nullptr;
  Fl_Group* PostgresGroup = nullptr;
  Fl_Input* Host = nullptr;
  Fl_Input* Port = nullptr;
  Fl_Input* Database = nullptr;
  Fl_Input* User = nullptr;
  Fl_Input* Password = nullptr;
  Fl_Group* OdbcGroup = nullptr;
  Fl_Choice* SourceKind = nullptr;
  Fl_Input* OdbcSource = nullptr;
  Fl_Input* OdbcServer = nullptr;
  Fl_Input* OdbcPort = nullptr;
  Fl_Input* OdbcDatabase = nullptr;
  Fl_Input* OdbcUser = nullptr;
  Fl_Input* OdbcPassword = nullptr;
  Fl_Input* OdbcDialect = nullptr;
  Fl_Input* OdbcOther = nullptr;
  Fl_Group* RawGroup = nullptr;
  Fl_Input* Raw = nullptr;
};

}  // namespace

// The toolkit is prepared first because the constructor already measures text and creates widgets.
std::optional<std::string> EditConnectionString(const std::string& text, std::uint32_t owner) {
  ui::PrepareToolkit();
  TConnStrWindow window(text, owner);
  return window.Run();
}

}  // namespace mmszolt::config::dialog

// The FLTK view of TfrmMMSZOLTSet: widgets at the dialog's pixel layout, each
// event copied into the model, handled there, and the model copied back.
#include "config/dialog/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Pixmap.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's None would replace the enumerators of that name below.
#undef None

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/dialog/icon.h"
#include "config/dialog/model.h"
#include "config/dialog/widgets.h"
#include "mmszolt/pluginlib.h"
#include "platform/platform.h"
#include "ui/button.h"
#include "ui/ui.h"

namespace mmszolt::config::dialog {

namespace {

constexpr int FontSize = 12;

// The list box: arrow keys go to the model, which moves the selection itself.
class TPipeList : public Fl_Hold_Browser {
 public:
  using Fl_Hold_Browser::Fl_Hold_Browser;
  std::function<void(int key)> OnKeyDown;
  std::function<void()> OnClick;
  bool PushOnLines = false;

  int handle(int event) override {
    if (event == FL_KEYBOARD && OnKeyDown) {
      static constexpr std::array<std::pair<int, int>, 4> keys{
          {{FL_Left, VK_LEFT}, {FL_Up, VK_UP}, {FL_Right, VK_RIGHT}, {FL_Down, VK_DOWN}}};
      for (const auto& [fl, vk] : keys) {
        if (Fl::event_key() == fl) {
          OnKeyDown(vk);
          return 1;
        }
      }
    }
    // Clicks, and keys such as Home or Page Down that the list handles itself,
    // select through the model as a click does.
    // A click on a scroll bar is no click on the list.
    if (event == FL_PUSH)
      PushOnLines = !(scrollbar.visible() && Fl::event_inside(&scrollbar)) &&
                    !(hscrollbar.visible() && Fl::event_inside(&hscrollbar));
    const int before = value();
    const int handled = Fl_Hold_Browser::handle(event);
    if (((event == FL_RELEASE && PushOnLines) || value() != before) && OnClick) OnClick();
    return handled;
  }
};

// A digits-only edit: typed characters other than 0 to 9 and backspace are
// dropped. Keys with Ctrl or Alt (pasting among them) and control keys pass.
class TDigitInput : public Fl_Input {
 public:
  using Fl_Input::Fl_Input;

  int handle(int event) override {
    if (event == FL_KEYBOARD && !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) && Fl::event_length() > 0 &&
        static_cast<unsigned char>(Fl::event_text()[0]) >= 0x20) {
      for (int i = 0; i < Fl::event_length(); ++i)
        if (!TfrmMMSZOLTSet::edtThreadCntKeyPress(Fl::event_text()[i])) return 1;
    }
    return Fl_Input::handle(event);
  }
};

// The picture of btnDBSet: a small database drum.
const char* const DatabaseXpm[] = {
    "14 14 3 1",      "  c None",       ". c #1F4E8C",    "+ c #7FB2E5",    "   ........   ", " ..++++++++.. ",
    ".++++++++++++.", " ..++++++++.. ", ".  ........  .", ".++........++.", ".++++++++++++.", " ..++++++++.. ",
    ".  ........  .", ".++........++.", ".++++++++++++.", ".++++++++++++.", " ..++++++++.. ", "   ........   "};

std::string Utf8(const std::string& gbk) { return ui::GbkToUtf8(gbk); }

class TSetWindow {
 public:
  TSetWindow(TMMSZOLTConfig& config, THostContext* host, std::uint32_t owner)
      : Owner(owner), Model(config, host, owner) {
    Win = std::make_unique<Fl_Double_Window>(379, 415);
    Win->copy_label(Utf8("ZOLT彩信接口设置").c_str());
    Win->xclass("MMSZOLTSet");
    Win->callback(&TSetWindow::OnClose, this);
    Win->begin();
    fl_font(FL_HELVETICA, FontSize);

    // Labels first: they take no focus, so the tab order is the order below.
    Label(10, 107, "数据库联接");
    Label(10, 132, "通道名称");
    Label(172, 132, "通道编号");
    Label(172, 157, "SP发送队列峰值");
    Label(10, 158, "发送线程数");
    Label(10, 182, "取待发数量");
    Label(172, 182, "发送池空后扫描间隔");
    Label(356, 182, "秒");
    Label(10, 207, "扩展尾号");
    Label(172, 206, "发送默认有效天数");

    lbPipe = Make<TPipeList>(10, 10, 279, 84);
    lbPipe->format_char(0);  // channel names are shown as they are
    lbPipe->textsize(FontSize);
    lbPipe->OnClick = [this] {
      Event([this] { Model.lbPipeClick(lbPipe->value() > 0 ? lbPipe->value() - 1 : Model.ItemIndex); });
    };
    lbPipe->OnKeyDown = [this](int key) { Event([this, key] { Model.lbPipeKeyDown(key); }); };
    btnNewBtn = Button(299, 10, 70, 25, " 新建通道 ", [this] { Model.btnNewBtnClick(); });
    btnDelPipe = Button(299, 41, 70, 25, " 删除通道 ", [this] { Model.btnDelPipeClick(); });
    edtDBStr = Edit<Fl_Input>(73, 104, 269, 19);
    btnDBSet = Button(345, 102, 24, 22, "", [this] { btnDBSetClick(); });
    DbPicture = std::make_unique<Fl_Pixmap>(DatabaseXpm);
    btnDBSet->image(DbPicture.get());
    edtPipeName = Edit<Fl_Input>(73, 129, 86, 19);
    edtPipeNO = Edit<Fl_Output>(283, 129, 86, 19);
    edtPipeNO->color(fl_rgb_color(255, 255, 225));  // light yellow: read-only
    edtQueueMax = Edit<TDigitInput>(283, 154, 86, 19);
    edtThreadCnt = Edit<TDigitInput>(73, 154, 86, 19);
    edtFetchCnt = Edit<TDigitInput>(73, 179, 86, 19);
    btnCancel = Button(299, 381, 70, 25, "取  消", [this] { Model.btnCancelClick(); });
    btnOK = Button(217, 381, 70, 25, "确  定", [this] { Model.btnOKClick(); });
    edtScanSendSep = Edit<TDigitInput>(283, 179, 69, 19);
    edtSpecialCode = Edit<TDigitInput>(73, 204, 86, 19);
    edtValidDay = Edit<TDigitInput>(283, 203, 86, 19);

    GroupBox1 = GroupBox(10, 253, 359, 55, "发送类型");
    chkSendMobile = Check(10 + 37, 253 + 18, 70, 17, "移动");
    chkSendUnicome = Check(10 + 148, 253 + 18, 70, 17, "联通");
    chkSendTelecom = Check(10 + 260, 253 + 18, 70, 17, "电信");
    GroupBox1->end();
    GroupBox2 = GroupBox(10, 314, 359, 54, "启用选项");
    chkUseSend = Check(10 + 37, 314 + 18, 140, 17, "启用彩信发送线程");
    chkProcessFail = Check(10 + 186, 314 + 18, 120, 17, "处理状态报告");
    GroupBox2->end();
    Win->begin();
    chkSpStatus = Check(10, 228, 358, 20, "处理状态报告时，是否需要回写SP发送状态到已发表");
    Win->end();

    // The host's zqico.ico, when present, is the window's icon.
    const std::string iconPath = HostIconPath();
    if (platform::Exists(iconPath)) LoadIcon(iconPath);
    ShowModel();
  }

  TSetWindow(const TSetWindow&) = delete;
  TSetWindow& operator=(const TSetWindow&) = delete;

  void Run() {
    Win->position((Fl::w() - Win->w()) / 2, (Fl::h() - Win->h()) / 2);
    Win->set_modal();
    // A fixed size, set before the window is shown: FLTK writes its own window
    // manager hints with the size range, and those would replace ours.
    Win->size_range(Win->w(), Win->h(), Win->w(), Win->h());
    Win->show();
    CloseBoxOnly();
    if (Owner != 0) {
      XSetTransientForHint(fl_display, fl_xid(Win.get()), static_cast<::Window>(Owner));
      XFlush(fl_display);
    }
    Model.FormShow();
    ShowModel();
    while (Win->shown()) {
      Fl::wait();
      // Iconified (a window manager may offer it whatever the hints say): a
      // modal dialog out of sight would leave the host blocked, so it comes back.
      if (Win->shown() && !Win->visible()) Win->show();
    }
  }

 private:
  struct TCallback {
    TSetWindow* Self;
    std::function<void()> Action;
  };

  template <class W>
  W* Make(int x, int y, int w, int h, const char* gbkLabel = nullptr) {
    auto widget = std::make_unique<W>(x, y, w, h);
    widget->labelsize(FontSize);
    if (gbkLabel != nullptr) widget->copy_label(Utf8(gbkLabel).c_str());
    return Widgets.Add(std::move(widget));
  }

  void Label(int x, int y, const char* gbk) {
    const std::string text = Utf8(gbk);
    auto* box = Make<Fl_Box>(x, y, static_cast<int>(fl_width(text.c_str())) + 2, 13, gbk);
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  }

  Fl_Button* Button(int x, int y, int w, int h, const char* gbk, std::function<void()> action) {
    auto* button = Make<ui::TFocusButton>(x, y, w, h, gbk);
    Callbacks.push_back(std::make_unique<TCallback>(TCallback{this, std::move(action)}));
    button->callback(&TSetWindow::OnButton, Callbacks.back().get());
    return button;
  }

  template <class W>
  W* Edit(int x, int y, int w, int h) {
    W* edit = Make<W>(x, y, w, h);
    edit->textsize(FontSize);
    return edit;
  }

  Fl_Check_Button* Check(int x, int y, int w, int h, const char* gbk) { return Make<Fl_Check_Button>(x, y, w, h, gbk); }

  // A framed group with its caption on the frame, as group boxes look.
  Fl_Group* GroupBox(int x, int y, int w, int h, const char* gbk) {
    auto* group = Make<Fl_Group>(x, y, w, h);
    auto* frame = Make<Fl_Box>(x, y + 6, w, h - 6);
    frame->box(FL_ENGRAVED_FRAME);
    const std::string text = Utf8(gbk);
    auto* caption = Make<Fl_Box>(x + 8, y, static_cast<int>(fl_width(text.c_str())) + 6, 13, gbk);
    caption->box(FL_FLAT_BOX);
    return group;
  }

  void LoadIcon(const std::string& path) {
    const TIconImage icon = ReadIcon(path);
    if (!icon.Png.empty()) {
      auto png = std::make_unique<Fl_PNG_Image>(nullptr, reinterpret_cast<const unsigned char*>(icon.Png.data()),
                                                static_cast<int>(icon.Png.size()));
      if (png->fail() != 0 || png->w() <= 0) throw std::runtime_error("cannot read icon file " + path);
      IconImage = std::move(png);
    } else {
      IconPixels = icon.Rgba;
      IconImage = std::make_unique<Fl_RGB_Image>(IconPixels.data(), icon.Width, icon.Height, 4);
    }
    Win->icon(IconImage.get());
  }

  // Title bar with the close box alone: no minimise or maximise. Set after
  // FLTK's own hints (show, size_range), which offer minimising.
  void CloseBoxOnly() {
    struct {
      unsigned long flags, functions, decorations;
      long inputMode;
      unsigned long status;
    } hints{1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};  // move and close; border, title, menu
    const ::Window xid = fl_xid(Win.get());
    const Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(fl_display, xid, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hints), 5);
    // A dialog, which window managers give no minimise button of their own.
    const Atom type = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False);
    Atom dialog = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(fl_display, xid, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    XFlush(fl_display);
  }

  void btnDBSetClick() {
    const std::optional<std::string> text =
        EditConnectionString(Model.DBStrConnection(), static_cast<std::uint32_t>(fl_xid(Win.get())));
    if (text) Model.SetDBStrConnection(*text);
  }

  // Runs one handler between copying the widgets into the model and back;
  // an error is shown to the user and the dialog stays open.
  void Event(const std::function<void()>& action) {
    const TFocus focus = Model.RunEvent([&] { ReadWidgets(); }, action);
    ShowModel();
    if (focus == TFocus::edtPipeName) edtPipeName->take_focus();
    if (focus == TFocus::edtFetchCnt) edtFetchCnt->take_focus();
    if (Model.ModalResult != TModalResult::None) Win->hide();
  }

  static void OnButton(Fl_Widget*, void* data) {
    auto* callback = static_cast<TCallback*>(data);
    callback->Self->Event(callback->Action);
  }

  // The close box and Escape: as Cancel.
  static void OnClose(Fl_Widget*, void* data) {
    auto* self = static_cast<TSetWindow*>(data);
    self->Event([self] { self->Model.btnCancelClick(); });
  }

  void ReadWidgets() {
    TPipeFields& f = Model.Fields;
    f.DBStr = ui::Utf8ToGbk(edtDBStr->value());
    f.PipeName = ui::Utf8ToGbk(edtPipeName->value());
    f.PipeNO = ui::Utf8ToGbk(edtPipeNO->value());
    f.QueueMax = ui::Utf8ToGbk(edtQueueMax->value());
    f.ThreadCnt = ui::Utf8ToGbk(edtThreadCnt->value());
    f.FetchCnt = ui::Utf8ToGbk(edtFetchCnt->value());
    f.ScanSendSep = ui::Utf8ToGbk(edtScanSendSep->value());
    f.SpecialCode = ui::Utf8ToGbk(edtSpecialCode->value());
    f.ValidDay = ui::Utf8ToGbk(edtValidDay->value());
    f.SpStatus = chkSpStatus->value() != 0;
    f.SendMobile = chkSendMobile->value() != 0;
    f.SendUnicome = chkSendUnicome->value() != 0;
    f.SendTelecom = chkSendTelecom->value() != 0;
    f.UseSend = chkUseSend->value() != 0;
    f.ProcessFail = chkProcessFail->value() != 0;
  }

  void ShowModel() {
    // The lines are rebuilt only when they changed: not in the middle of a drag.
    bool same = lbPipe->size() == static_cast<int>(Model.Items.size());
    for (int i = 0; same && i < lbPipe->size(); ++i) same = Utf8(Model.Items[i].Text) == lbPipe->text(i + 1);
    if (!same) {
      lbPipe->clear();
      for (const TPipeEntry& entry : Model.Items) lbPipe->add(Utf8(entry.Text).c_str());
    }
    if (Model.ItemIndex < 0) {
      lbPipe->deselect();
    } else {
      if (lbPipe->value() != Model.ItemIndex + 1) lbPipe->value(Model.ItemIndex + 1);
      if (!lbPipe->displayed(Model.ItemIndex + 1)) lbPipe->bottomline(Model.ItemIndex + 1);
    }
    const TPipeFields& f = Model.Fields;
    edtDBStr->value(Utf8(f.DBStr).c_str());
    edtPipeName->value(Utf8(f.PipeName).c_str());
    edtPipeNO->value(Utf8(f.PipeNO).c_str());
    edtQueueMax->value(Utf8(f.QueueMax).c_str());
    edtThreadCnt->value(Utf8(f.ThreadCnt).c_str());
    edtFetchCnt->value(Utf8(f.FetchCnt).c_str());
    edtScanSendSep->value(Utf8(f.ScanSendSep).c_str());
    edtSpecialCode->value(Utf8(f.SpecialCode).c_str());
    edtValidDay->value(Utf8(f.ValidDay).c_str());
    chkSpStatus->value(f.SpStatus);
    chkSendMobile->value(f.SendMobile);
    chkSendUnicome->value(f.SendUnicome);
    chkSendTelecom->value(f.SendTelecom);
    chkUseSend->value(f.UseSend);
    chkProcessFail->value(f.ProcessFail);
  }

  std::uint32_t Owner;
  TfrmMMSZOLTSet Model;
  std::vector<std::unique_ptr<TCallback>> Callbacks;
  std::unique_ptr<Fl_Pixmap> DbPicture;
  std::vector<std::uint8_t> IconPixels;
  std::unique_ptr<Fl_RGB_Image> IconImage;
  // The window before its widgets, which leave it last-made first.
  std::unique_ptr<Fl_Double_Window> Win;
  TWidgetList Widgets;

  TPipeList* lbPipe = nullptr;
  Fl_Button* btnNewBtn = nullptr;
  Fl_Button* btnDelPipe = nullptr;
  Fl_Input* edtDBStr = nullptr;
  Fl_Button* btnDBSet = nullptr;
  Fl_Input* edtPipeName = nullptr;
  Fl_Output* edtPipeNO = nullptr;
  Fl_Input* edtQueueMax = nullptr;
  Fl_Input* edtThreadCnt = nullptr;
  Fl_Input* edtFetchCnt = nullptr;
  Fl_Input* edtScanSendSep = nullptr;
  Fl_Input* edtSpecialCode = nullptr;
  Fl_Input* edtValidDay = nullptr;
  Fl_Check_Button* chkSpStatus = nullptr;
  Fl_Group* GroupBox1 = nullptr;
  Fl_Check_Button* chkSendMobile = nullptr;
  Fl_Check_Button* chkSendUnicome = nullptr;
  Fl_Check_Button* chkSendTelecom = nullptr;
  Fl_Group* GroupBox2 = nullptr;
  Fl_Check_Button* chkUseSend = nullptr;
  Fl_Check_Button* chkProcessFail = nullptr;
  Fl_Button* btnOK = nullptr;
  Fl_Button* btnCancel = nullptr;
};

}  // namespace

std::string HostIconPath() { return ExecutableDir() + platform::PathSeparator + "zqico.ico"; }

void ShowConfigDialog(TMMSZOLTConfig& config, THostContext* hostContext, std::uint32_t owner) {
  ui::PrepareToolkit();
  TSetWindow window(config, hostContext, owner);
  window.Run();
}

}  // namespace mmszolt::config::dialog

// Message boxes and the toolkit set-up. FLTK is used from the host's calling
// thread only, one box at a time.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
// fl_draw.H brings Xlib's None macro, which hides TMsgIcon::None.
#undef None

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/hook.h"
#include "ui/ui.h"
#include "ui/wrap.h"
#include "ui/x11.h"

namespace mmszolt::ui {
namespace {

// FLTK calls this where it would end the process (no display, X I/O error);
// throwing lets the caller's error path take over.
[[noreturn]] void ThrowFatal(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw std::runtime_error(std::string("FLTK: ") + text);
}

// Labels treat '@' as the start of a symbol name; "@@" draws one '@'.
std::string EscapeLabel(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    out.push_back(c);
    if (c == '@') out.push_back('@');
  }
  return out;
}

const char* IconLabel(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information:
      return "i";
    case TMsgIcon::Warning:
      return "!";
    case TMsgIcon::Error:
      return "X";
    case TMsgIcon::Question:
      return "?";
    case TMsgIcon::None:
      break;
  }
  return nullptr;
}

TMsgResult DefaultResult(TMsgButtons buttons) { return buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No; }

// Nobody can answer: the text goes where a person may still read it.
TMsgResult ToStandardError(const std::string& text, const std::string& caption, TMsgButtons buttons) {
  // Built piece by piece: g++ 12 at -O3 warns (restrict) on "[" + a temporary.
  std::string line = "[";
  line += GbkToUtf8(caption);
  line += "] ";
  line += GbkToUtf8(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return DefaultResult(buttons);
}

// A left-aligned label is drawn this far in from each side of its box.
constexpr int LabelInset = 3;

// The text broken into lines of at most maxWidth pixels in the label's font,
// and cut (ending in an ellipsis) after as many lines as maxHeight holds.
std::string WrapForLabel(const std::string& utf8, const Fl_Box& label, int maxWidth, int maxHeight) {
  fl_font(label.labelfont(), label.labelsize());
  std::vector<std::string> lines = WrapLines<char>(utf8, maxWidth, [](std::string_view line) {
    return static_cast<int>(fl_width(line.data(), static_cast<int>(line.size())));
  });
  const std::size_t fit = static_cast<std::size_t>(std::max(1, maxHeight / std::max(1, fl_height())));
  if (lines.size() > fit) {
    lines.resize(fit);
    lines.back() += "\xE2\x80\xA6";  // an ellipsis in UTF-8, whatever the execution character set
  }
  std::string out = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
  return out;
}

// Ctrl+C copies the caption and the text to the clipboard, as the platform's
// boxes do, so that an operator can pass an error on as it was shown.
class TBoxWindow : public Fl_Window {
 public:
  using Fl_Window::Fl_Window;
  std::string CopyText;

  int handle(int event) override {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && (Fl::event_state() & FL_CTRL) &&
        (Fl::event_key() == 'c' || Fl::event_key() == FL_Insert)) {
      Fl::copy(CopyText.data(), static_cast<int>(CopyText.size()), 1);
      return 1;
    }
    return Fl_Window::handle(event);
  }
};

// The box itself: icon, wrapped text, one or two buttons. Enter presses the
// button with the focus (the first at the start), Tab moves it; Escape and
// the close box give the default answer (Ok, or No).
class TMessageWindow {
 public:
  TMessageWindow(const std::string& text, const std::string& caption, TMsgButtons buttons, TMsgIcon icon)
      : Caption(GbkToUtf8(caption)), Answer(DefaultResult(buttons)) {
    constexpr int margin = 14, iconSize = 40, buttonW = 86, buttonH = 28, titleBar = 32;
    const char* iconLabel = IconLabel(icon);
    const int textX = margin + (iconLabel ? iconSize + margin : 0);
    // The whole box within two thirds of the screen's width, and within its
    // height with the title bar and the buttons.
    const int maxTextW = std::max(120, Fl::w() * 2 / 3 - textX - margin - 2 * LabelInset);
    const int maxTextH = std::max(20, Fl::h() - titleBar - 3 * margin - buttonH);

    Win = std::make_unique<TBoxWindow>(1, 1);
    Win->CopyText = Caption + "\n" + GbkToUtf8(text);
    Win->begin();  // widgets made now join the window; each leaves it when destroyed
    Label = std::make_unique<Fl_Box>(0, 0, 1, 1);
    Text = EscapeLabel(WrapForLabel(GbkToUtf8(text), *Label, maxTextW, maxTextH));
    Label->label(Text.c_str());
    Label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    // Measured as the label draws itself: its own font and symbols.
    int textW = 0, textH = 0;
    Label->measure_label(textW, textH);
    textW = std::max(textW, 120) + 2 * LabelInset;
    textH = std::max(textH, iconLabel ? iconSize : 20);

    const int w = std::max(textX + textW + margin, 2 * buttonW + 3 * margin);
    const int h = margin + textH + margin + buttonH + margin;
    Win->size(w, h);
    Label->resize(textX, margin, textW, textH);

    Win->copy_label(Caption.c_str());
    Win->xclass("mmszolt-msgbox");
    Win->set_modal();
    Win->callback(&TMessageWindow::OnClose, this);
    if (iconLabel) {
      Icon = std::make_unique<Fl_Box>(margin, margin, iconSize, iconSize, iconLabel);
      Icon->box(FL_THIN_UP_BOX);
      Icon->labelfont(FL_TIMES_BOLD);
      Icon->labelsize(30);
      Icon->color(FL_WHITE);
      Icon->labelcolor(FL_BLUE);
    }

    const int buttonY = h - margin - buttonH;
    if (buttons == TMsgButtons::Ok) {
      First = std::make_unique<TFocusButton>((w - buttonW) / 2, buttonY, buttonW, buttonH);
      SetButton(*First, "确定", TMsgResult::Ok);
    } else {
      const int left = (w - 2 * buttonW - margin) / 2;
      First = std::make_unique<TFocusButton>(left, buttonY, buttonW, buttonH);
      SetButton(*First, "是", TMsgResult::Yes);
      Second = std::make_unique<TFocusButton>(left + buttonW + margin, buttonY, buttonW, buttonH);
      SetButton(*Second, "否", TMsgResult::No);
    }
    Win->end();
  }

  TMsgResult Run(std::uint32_t owner) {
    // A third down the screen, but never so low that the buttons (or so high
    // that the title bar a window manager adds) leave it.
    constexpr int titleBar = 32;
    const int y = std::max(titleBar, std::min((Fl::h() - Win->h()) / 3, Fl::h() - Win->h()));
    Win->position((Fl::w() - Win->w()) / 2, y);
    // Over a window of the plug-in (the dialog), FLTK itself makes the box
    // transient for and modal to it; otherwise it belongs to the host's window.
    const bool overOwnWindow = Fl::first_window() != nullptr;
    Win->show();
    First->take_focus();
    if (owner != 0 && !overOwnWindow) x11::SetOwner(*Win, owner);
    while (Win->shown()) Fl::wait();
    return Answer;
  }

 private:
  struct TButtonData {
    TMessageWindow* Owner;
    TMsgResult Result;
  };

  void SetButton(Fl_Button& button, const char* gbkLabel, TMsgResult result) {
    button.copy_label(GbkToUtf8(gbkLabel).c_str());
    Data.push_back(std::make_unique<TButtonData>(TButtonData{this, result}));
    button.callback(&TMessageWindow::OnButton, Data.back().get());
  }

  static void OnButton(Fl_Widget*, void* data) {
    auto* d = static_cast<TButtonData*>(data);
    d->Owner->Answer = d->Result;
    d->Owner->Win->hide();
  }
  static void OnClose(Fl_Widget* w, void*) { w->hide(); }

  std::string Text;
  std::string Caption;
  TMsgResult Answer;
  std::vector<std::unique_ptr<TButtonData>> Data;
  // The window first: members go in reverse order, so the widgets leave it
  // before it is destroyed.
  std::unique_ptr<TBoxWindow> Win;
  std::unique_ptr<Fl_Box> Icon;
  std::unique_ptr<Fl_Box> Label;
  std::unique_ptr<Fl_Button> First;
  std::unique_ptr<Fl_Button> Second;
};

}  // namespace

bool HasDisplay() { return x11::DisplayOpens(); }

void PrepareToolkit() {
  static bool prepared = false;
  if (prepared) return;
  if (!HasDisplay()) {
    throw std::runtime_error("cannot open the X display \"" + x11::DisplayName() + "\": no window can be shown");
  }
  Fl::fatal = &ThrowFatal;
  x11::OpenToolkitDisplay();
  // The default fonts have no Chinese glyphs; without this every label is boxes.
  Fl::set_font(FL_HELVETICA, "WenQuanYi Zen Hei");
  Fl::set_font(FL_HELVETICA_BOLD, "BWenQuanYi Zen Hei");
  Fl::set_font(FL_FREE_FONT, "WenQuanYi Zen Hei");
  prepared = true;
}

TMsgResult MessageBox(std::uint32_t owner, const std::string& text, const std::string& caption, TMsgButtons buttons,
                      TMsgIcon icon) {
  if (const std::optional<TMsgResult> answered = detail::AskHook(text, caption, buttons, icon)) return *answered;
  if (!HasDisplay()) return ToStandardError(text, caption, buttons);
  try {
    PrepareToolkit();
    TMessageWindow window(text, caption, buttons, icon);
    return window.Run(owner);
  } catch (const std::exception& e) {
    // The display went away under us: nobody can answer this box either.
    std::fprintf(stderr, "message box failed: %s\n", e.what());
    return ToStandardError(text, caption, buttons);
  }
}

}  // namespace mmszolt::ui

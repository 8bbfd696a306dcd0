// The real dialog on Windows (run under Wine): this program loads
// SPMMSZOLT.dll as the host does, calls MMSZOLTSet on its main thread and
// drives the dialog from a second thread with window messages, then reads
// MMSZOLT.ini back. It must run from a folder of its own: the plug-in keeps
// MMSZOLT.ini beside the executable. Screenshots of the screen are written as
// BMP files into the folder given.
//
//   test_dialog_gui_win.exe SPMMSZOLT.dll SCREENSHOT_FOLDER
#include <windows.h>
#undef MessageBox

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "mmszolt/exports.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "mmszolt/pluginlib.h"

namespace {

namespace fs = std::filesystem;
using mmszolt::config::TMMSZOLTConfig;
using mmszolt::config::TMMSZOLTSetItem;
using namespace std::chrono_literals;

// A generous watchdog for every wait: the machine may be busy, but a window
// that has not appeared by then never will.
constexpr auto Deadline = 60s;

struct TFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(bool condition, const std::string& what) {
  if (!condition) throw TFailure(what);
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + Deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[64] = {};
  GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
  return buffer;
}

// The top-level windows of a thread.
std::vector<HWND> ThreadWindows(DWORD thread) {
  std::vector<HWND> windows;
  struct TCollect {
    static BOOL CALLBACK Add(HWND window, LPARAM list) {
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
      return TRUE;
    }
  };
  EnumThreadWindows(thread, &TCollect::Add, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// A visible dialog of a thread, found by its caption.
HWND FindDialog(DWORD thread, const std::wstring& caption) {
  for (HWND window : ThreadWindows(thread))
    if (IsWindowVisible(window) && ClassOf(window) == L"#32770" && Text(window) == caption) return window;
  return nullptr;
}

HWND WaitDialog(DWORD thread, const std::wstring& caption) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindDialog(thread, caption)) != nullptr; });
  Check(found != nullptr, "no window \"" + Utf8(caption) + "\" appeared");
  return found;
}

POINT CornerOf(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  POINT corner{r.left, r.top};
  ScreenToClient(dialog, &corner);
  return corner;
}

// The visible child control whose top left corner is at x, y of the dialog's
// client area: the layout itself finds the controls.
HWND ControlAt(HWND dialog, const std::wstring& windowClass, int x, int y) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const POINT corner = CornerOf(dialog, child);
    if (IsWindowVisible(child) && corner.x == x && corner.y == y &&
        _wcsicmp(ClassOf(child).c_str(), windowClass.c_str()) == 0)
      return child;
  }
  throw TFailure("no " + Utf8(windowClass) + " at " + std::to_string(x) + ", " + std::to_string(y));
}

SIZE SizeOf(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// A click as the button's own notification; posted, so that a message box
// the click opens does not block the driver.
void Press(HWND button) {
  PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

void SetText(HWND edit, const std::wstring& text) {
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Characters as typed into a control, after its text has been emptied.
void Type(HWND edit, const std::wstring& text) {
  SetText(edit, L"");
  for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
}

void SetCheck(HWND check, bool on) { SendMessageW(check, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

int ListCount(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)); }
int ListSelection(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)); }

// The text of a message box: its longest static text.
std::wstring BoxText(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && Text(child).size() > text.size()) text = Text(child);
  return text;
}

// Whether a message box shows an icon.
bool BoxHasIcon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
    if (IsWindowVisible(child) && (style & SS_TYPEMASK) == SS_ICON && SendMessageW(child, STM_GETICON, 0, 0) != 0)
      return true;
  }
  return false;
}

// A box fits the screen: at most two thirds of its width, wholly on it with
// every button. Its text as it reads without the line breaks the box made.
std::wstring CheckBoxFits(HWND box, const std::string& what) {
  RECT r;
  GetWindowRect(box, &r);
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  Check(r.left >= 0 && r.top >= 0 && r.right <= screenW && r.bottom <= screenH,
        what + ": the box is off the screen at " + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
            std::to_string(r.right) + ", " + std::to_string(r.bottom));
  Check(r.right - r.left <= screenW * 2 / 3,
        what + ": the box is " + std::to_string(r.right - r.left) + " pixels wide, more than two thirds of the screen");
  int buttons = 0;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0) continue;
    RECT b;
    GetWindowRect(child, &b);
    Check(b.left >= r.left && b.right <= r.right && b.bottom <= r.bottom && b.top >= r.top,
          what + ": a button lies outside its box");
    ++buttons;
  }
  Check(buttons > 0, what + ": the box has no button");
  std::wstring text = BoxText(box);
  for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at)) text.erase(at, 2);
  return text;
}

// Ctrl+C typed into a box, as the keyboard gives it; then the clipboard's text.
std::wstring CopyWithCtrlC(HWND box) {
  // The keys go to the window in front: the box is brought there first, and
  // the keys are pressed again while the clipboard stays empty (a window in
  // front is not yet the one that gets the keys, on an X server without a
  // window manager).
  std::wstring text;
  const auto read = [&] {
    if (!OpenClipboard(nullptr)) return false;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      text = static_cast<const wchar_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return !text.empty();
  };
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  for (int attempt = 0; attempt < 10 && text.empty(); ++attempt) {
    SetForegroundWindow(box);
    for (int wait = 0; wait < 40 && GetForegroundWindow() != box; ++wait) std::this_thread::sleep_for(50ms);
    INPUT keys[4] = {};
    const WORD codes[4] = {VK_CONTROL, 'C', 'C', VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
      keys[i].type = INPUT_KEYBOARD;
      keys[i].ki.wVk = codes[i];
      keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(4, keys, sizeof(INPUT));
    for (int wait = 0; wait < 40 && !read(); ++wait) std::this_thread::sleep_for(50ms);
  }
  return text;
}

// The control with the focus on a thread.
HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

std::vector<std::uint8_t> CaptureScreen(int& width, int& height) {
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> pixels(static_cast<const std::uint8_t*>(bits),
                                   static_cast<const std::uint8_t*>(bits) + rowBytes * height);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

fs::path ScreenshotDir;

// Waits until two captures in a row are equal, then writes the last as BMP.
void Screenshot(const std::string& name) {
  int width = 0, height = 0;
  std::vector<std::uint8_t> last = CaptureScreen(width, height);
  const bool settled = WaitUntil([&] {
    std::this_thread::sleep_for(200ms);
    std::vector<std::uint8_t> next = CaptureScreen(width, height);
    const bool same = next == last;
    last = std::move(next);
    return same;
  });
  Check(settled, "the screen did not settle for " + name);
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + last.size());
  fs::create_directories(ScreenshotDir);
  std::ofstream out(ScreenshotDir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(last.data()), static_cast<std::streamsize>(last.size()));
  Check(out.good(), "cannot write the screenshot " + name);
}

TMMSZOLTSetItem Channel(std::int32_t pipeNO, const std::string& name) {
  TMMSZOLTSetItem item;
  item.PipeNO = pipeNO;
  item.PipeName = name;
  item.ConnStr = "Provider=SQLite;Data Source=C:\\gw" + std::to_string(pipeNO) + ".db";
  item.SendThreadCnt = 2;
  item.SendMobile = item.SendUnicome = item.SendTelecom = true;
  item.QueueLength = 40000 + pipeNO;
  item.FetchCnt = 100 + pipeNO;
  item.ScanSendSep = 60 + pipeNO;
  item.SpecialCode = "0" + std::to_string(pipeNO);
  item.ValidDay = 2;
  return item;
}

std::string IniPath() { return mmszolt::ExecutableDir() + "\\MMSZOLT.ini"; }

void WriteChannels(const std::vector<TMMSZOLTSetItem>& items) {
  TMMSZOLTConfig store(IniPath());
  store.Pipes.Clear();
  for (const auto& item : items) store.Pipes.Add()->Assign(&item);
  store.Save();
}

std::vector<TMMSZOLTSetItem> ReadChannels() {
  TMMSZOLTConfig store(IniPath());
  std::vector<TMMSZOLTSetItem> items;
  for (std::size_t i = 0; i < store.Pipes.Count(); ++i) {
    items.emplace_back();
    items.back().Assign(store.Pipes.GetItem(i));
  }
  return items;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string LogPath() { return mmszolt::ExecutableDir() + "\\log\\SmsService.log"; }

// What the log sink wrote while one case ran.
class TLogWatch {
 public:
  TLogWatch() : Start(ReadBytes(LogPath()).size()) {}
  std::string Text() const {
    const std::string all = ReadBytes(LogPath());
    return all.size() > Start ? all.substr(Start) : std::string();
  }

 private:
  std::size_t Start;
};

const std::string SetError = "设置ZOLT彩信接口出错: ";

// What every case has: the plug-in, a host context whose log sink writes
// log\SmsService.log here, and the thread that MMSZOLTSet runs on.
struct TWorld {
  mmszolt::exports::SetFn Set = nullptr;
  mmszolt::exports::CheckVersionFn CheckVersion = nullptr;
  mmszolt::THostContext* Host = nullptr;
  DWORD MainThread = 0;
};

// The dialog's controls, found at their places in the layout.
struct TSetDialog {
  explicit TSetDialog(HWND dialog)
      : Window(dialog),
        lbPipe(ControlAt(dialog, L"ListBox", 10, 10)),
        btnNewBtn(ControlAt(dialog, L"Button", 299, 10)),
        btnDelPipe(ControlAt(dialog, L"Button", 299, 41)),
        edtDBStr(ControlAt(dialog, L"Edit", 73, 104)),
        btnDBSet(ControlAt(dialog, L"Button", 345, 102)),
        edtPipeName(ControlAt(dialog, L"Edit", 73, 129)),
        edtPipeNO(ControlAt(dialog, L"Edit", 283, 129)),
        edtThreadCnt(ControlAt(dialog, L"Edit", 73, 154)),
        edtValidDay(ControlAt(dialog, L"Edit", 283, 203)),
        edtSpecialCode(ControlAt(dialog, L"Edit", 73, 204)),
        chkUseSend(ControlAt(dialog, L"Button", 47, 332)),
        btnOK(ControlAt(dialog, L"Button", 217, 381)),
        btnCancel(ControlAt(dialog, L"Button", 299, 381)) {}
  HWND Window, lbPipe, btnNewBtn, btnDelPipe, edtDBStr, btnDBSet, edtPipeName, edtPipeNO, edtThreadCnt, edtValidDay,
      edtSpecialCode, chkUseSend, btnOK, btnCancel;
};

// Runs MMSZOLTSet on this thread while drive() works the dialog from another.
// A failing drive() closes whatever is left open, so that the call returns.
void RunDialog(const TWorld& world, std::uint32_t owner, const std::function<void()>& drive) {
  std::atomic<bool> returned{false};
  std::string failure;
  std::thread driver([&] {
    try {
      drive();
      Check(WaitUntil([&] { return returned.load(); }), "MMSZOLTSet did not return after the dialog closed");
    } catch (const std::exception& e) {
      failure = e.what();
      while (!returned) {
        for (HWND window : ThreadWindows(world.MainThread))
          if (ClassOf(window) == L"#32770") {
            PostMessageW(window, WM_COMMAND, IDNO, 0);  // a Yes/No box knows no cancel
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
          }
        std::this_thread::sleep_for(200ms);
      }
    }
  });
  world.Set(owner, world.Host);
  returned = true;
  driver.join();
  if (!failure.empty()) throw TFailure(failure);
}

// The host's main window, made on the thread that calls the exports.
class THostWindow {
 public:
  THostWindow()
      : Window(CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                               nullptr)) {
    Check(Window != nullptr, "cannot make the host's window");
    ShowWindow(Window, SW_SHOW);
  }
  ~THostWindow() { DestroyWindow(Window); }
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;
  std::uint32_t Value() const { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Window)); }

  HWND Window;
};

const std::wstring DialogCaption = L"ZOLT彩信接口设置";
const std::wstring EditorCaption = L"数据库联接";

// A new channel typed into the window, its connection string through the
// editor, saved on OK; the host's window is disabled while the dialog is up.
void NewChannelIsSavedOnOk(const TWorld& world) {
  auto alpha = Channel(1, "Alpha");
  alpha.Version = 7;
  WriteChannels({alpha});
  const std::string gateway = mmszolt::ExecutableDir() + "\\gateway.db";

  const TLogWatch log;
  const THostWindow host;
  const HWND owner = host.Window;

  RunDialog(world, host.Value(), [&] {
    const HWND window = WaitDialog(world.MainThread, DialogCaption);
    Check(GetWindow(window, GW_OWNER) == owner, "the dialog is not owned by the host's window");
    Check(!IsWindowEnabled(owner), "the host's window stays enabled under the modal dialog");
    RECT client;
    GetClientRect(window, &client);
    Check(client.right == 379 && client.bottom == 415, "the client area is not 379 by 415");
    const TSetDialog d(window);
    const SIZE list = SizeOf(d.lbPipe), name = SizeOf(d.edtPipeName), ok = SizeOf(d.btnOK);
    Check(list.cx == 279 && list.cy == 84 && name.cx == 86 && name.cy == 19 && ok.cx == 70 && ok.cy == 25,
          "a control does not have its size");
    Check(Text(d.btnOK) == L"确  定" && Text(d.btnCancel) == L"取  消", "the buttons' captions");
    Check(ListCount(d.lbPipe) == 1 && Text(d.edtPipeName) == L"Alpha", "Alpha is not shown");

    // Tab walks the controls in the dialog's tab order, from lbPipe round to it.
    const std::vector<POINT> tabOrder{{10, 10},   {299, 10},  {299, 41},  {73, 104}, {345, 102}, {73, 129},
                                      {283, 129}, {283, 154}, {73, 154},  {73, 179}, {299, 381}, {217, 381},
                                      {283, 179}, {73, 204},  {283, 203}, {47, 271}, {158, 271}, {270, 271},
                                      {47, 332},  {196, 332}, {10, 228},  {10, 10}};
    HWND control = d.lbPipe;
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
      control = GetNextDlgTabItem(window, control, FALSE);
      const POINT at = CornerOf(window, control);
      Check(at.x == tabOrder[i].x && at.y == tabOrder[i].y,
            "tab stop " + std::to_string(i) + " is at " + std::to_string(at.x) + ", " + std::to_string(at.y));
    }

    Press(d.btnNewBtn);
    Check(WaitUntil([&] { return ListCount(d.lbPipe) == 2; }), "no new channel in the list");
    Check(Text(d.edtPipeNO) == L"2" && Text(d.edtPipeName) == L"ZOLT彩信通道2", "the new channel's number or name");
    SetText(d.edtPipeName, L"  贝塔Beta  ");  // Chinese reaches the file as GBK
    Type(d.edtThreadCnt, L"a4b");             // letters are dropped as they are typed
    Check(Text(d.edtThreadCnt) == L"4", "the digit filter let a letter through");
    SetText(d.edtValidDay, L"x");  // pasted text is not filtered: saved as the default
    SetText(d.edtSpecialCode, L"0815");
    SetCheck(d.chkUseSend, true);

    Press(d.btnDBSet);
    const HWND editor = WaitDialog(world.MainThread, EditorCaption);
    Check(GetWindow(editor, GW_OWNER) == window, "the connection editor is not owned by the dialog");
    Check(!IsWindowEnabled(window), "the dialog stays enabled under the connection editor");
    const HWND file = ControlAt(editor, L"Edit", 100, 48);
    SetText(file, std::wstring(gateway.begin(), gateway.end()));
    Screenshot("dialog_connstr.bmp");
    Press(ControlAt(editor, L"Button", 190, 278));  // 确定
    Check(WaitUntil([&] { return FindDialog(world.MainThread, EditorCaption) == nullptr; }),
          "the connection editor did not close");
    Check(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }), "the dialog was not enabled again");
    Screenshot("dialog.bmp");
    Press(d.btnOK);
  });
  Check(IsWindowEnabled(owner), "the host's window was not enabled again");
  Check(log.Text().find(SetError) == std::string::npos, "MMSZOLTSet logged an error: " + log.Text());

  const auto saved = ReadChannels();
  Check(saved.size() == 2, "not two channels saved");
  Check(saved[0].PipeName == "Alpha" && saved[0].Version == 7 && saved[0].ConnStr == alpha.ConnStr, "Alpha changed");
  Check(saved[1].PipeNO == 2 && saved[1].PipeName == "贝塔Beta" && saved[1].Version == 0, "Beta's number or name");
  Check(saved[1].SendThreadCnt == 4 && saved[1].ValidDay == 3 && saved[1].SpecialCode == "0815" &&
            saved[1].QueueLength == 50000,
        "Beta's numbers");
  Check(saved[1].ConnStr == "Provider=SQLite;Data Source=" + gateway, "Beta's connection string: " + saved[1].ConnStr);
  Check(saved[1].UseSend && saved[1].SendMobile && saved[1].SendUnicome && saved[1].SendTelecom, "Beta's flags");
}

// OK refused with a message box owned by the dialog: the channel that sends
// to no operator becomes the shown one; deleting asks Yes or No; Cancel then
// leaves the file as it was.
void RefusalAndDeleteShowMessageBoxes(const TWorld& world) {
  auto beta = Channel(2, "Beta");
  beta.UseSend = true;
  beta.SendMobile = beta.SendUnicome = beta.SendTelecom = false;
  WriteChannels({Channel(1, "Alpha"), beta});
  const std::string before = ReadBytes(IniPath());

  RunDialog(world, 0, [&] {
    const HWND window = WaitDialog(world.MainThread, DialogCaption);
    const TSetDialog d(window);
    Check(ListSelection(d.lbPipe) == 0, "Alpha is not selected at the start");

    Press(d.btnOK);
    HWND box = WaitDialog(world.MainThread, L"提示");
    Check(BoxText(box) == L"请先选择要发送的手机号码类型再启用发送短信功能！", "the box says " + Utf8(BoxText(box)));
    Check(BoxHasIcon(box), "the box shows no information icon");
    Check(GetWindow(box, GW_OWNER) == window, "the box is not owned by the dialog");
    Check(!IsWindowEnabled(window), "the dialog stays enabled under the box");
    Check(ListSelection(d.lbPipe) == 1 && Text(d.edtPipeName) == L"Beta",
          "the refused channel is not shown under the box");
    Screenshot("dialog_msgbox.bmp");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitUntil([&] { return FindDialog(world.MainThread, L"提示") == nullptr; }), "the box did not close");
    Check(WaitUntil([&] { return ListSelection(d.lbPipe) == 1; }), "Beta did not become the shown channel");
    Check(Text(d.edtPipeName) == L"Beta", "Beta's fields are not shown");

    // The arrow keys in the list move the selection, and the fields follow.
    PostMessageW(d.lbPipe, WM_KEYDOWN, VK_UP, 1);
    Check(WaitUntil([&] { return ListSelection(d.lbPipe) == 0 && Text(d.edtPipeName) == L"Alpha"; }),
          "the Up key did not show Alpha");
    PostMessageW(d.lbPipe, WM_KEYDOWN, VK_DOWN, 1);
    Check(WaitUntil([&] { return ListSelection(d.lbPipe) == 1 && Text(d.edtPipeName) == L"Beta"; }),
          "the Down key did not show Beta");

    // A duplicate name is refused, and the focus goes into the name.
    SetText(d.edtPipeName, L"Alpha");
    Press(d.btnOK);
    box = WaitDialog(world.MainThread, L"提示");
    Check(BoxText(box) == L"通道名称\"Alpha\"重复", "the box says " + Utf8(BoxText(box)));
    Check(!BoxHasIcon(box), "the duplicate-name box shows an icon");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitUntil([&] { return FocusOf(world.MainThread) == d.edtPipeName; }),
          "the focus did not go into the channel name");
    SetText(d.edtPipeName, L"Beta");

    Press(d.btnDelPipe);
    box = WaitDialog(world.MainThread, L"信息");
    Check(BoxText(box) == L"确实要删除通道Beta吗？", "the box says " + Utf8(BoxText(box)));
    PostMessageW(box, WM_COMMAND, IDYES, 0);
    Check(WaitUntil([&] { return ListCount(d.lbPipe) == 1; }), "Beta was not deleted from the list");
    Check(Text(d.edtPipeName) == L"Alpha", "Alpha is not shown after the delete");

    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);  // Escape and the close box
  });
  Check(ReadBytes(IniPath()) == before, "Cancel changed MMSZOLT.ini");
}

// A click on a line of the list, as the list box reports it.
void SelectLine(HWND list, int line) {
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
  PostMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
}

// What is typed for a channel stays with it when the selection moves or a
// channel is added; OK checks it there and selects the channel it refuses.
void TypedValuesStayWithTheirChannel(const TWorld& world) {
  WriteChannels({Channel(1, "Alpha"), Channel(2, "Beta")});
  const std::string before = ReadBytes(IniPath());
  RunDialog(world, 0, [&] {
    const HWND window = WaitDialog(world.MainThread, DialogCaption);
    const TSetDialog d(window);
    SetText(d.edtPipeName, L"Typed");
    SetCheck(d.chkUseSend, true);
    SetText(d.edtDBStr, L"Provider=PostgreSQL;Host=h;User ID=u;Password=Secret1");
    SelectLine(d.lbPipe, 1);
    Check(WaitUntil([&] { return Text(d.edtPipeName) == L"Beta"; }), "Beta is not shown");
    Press(d.btnNewBtn);
    Check(WaitUntil([&] { return ListCount(d.lbPipe) == 3; }), "no new channel in the list");
    SelectLine(d.lbPipe, 0);
    Check(WaitUntil([&] { return Text(d.edtPipeName) == L"Typed"; }), "Alpha's typed name was lost");
    Check(SendMessageW(d.chkUseSend, BM_GETCHECK, 0, 0) == BST_CHECKED, "Alpha's typed tick was lost");
    Check(Text(d.edtDBStr) == L"Provider=PostgreSQL;Host=h;User ID=u;Password=*******",
          "the connection field shows " + Utf8(Text(d.edtDBStr)));

    // Beta typed with Alpha's new name, left: OK refuses the first of the
    // two in the list, Alpha, and shows it.
    SelectLine(d.lbPipe, 1);
    Check(WaitUntil([&] { return Text(d.edtPipeName) == L"Beta"; }), "Beta is not shown");
    SetText(d.edtPipeName, L"Typed");
    SelectLine(d.lbPipe, 2);
    Check(WaitUntil([&] { return Text(d.edtPipeName) == L"ZOLT彩信通道3"; }), "the new channel is not shown");
    Press(d.btnOK);
    const HWND box = WaitDialog(world.MainThread, L"提示");
    Check(BoxText(box) == L"通道名称\"Typed\"重复", "the box says " + Utf8(BoxText(box)));
    Check(ListSelection(d.lbPipe) == 0, "the refused channel is not selected under the box");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitUntil([&] { return FocusOf(world.MainThread) == d.edtPipeName; }), "the focus is not in the name");
    Check(ReadBytes(IniPath()) == before, "a refused OK changed MMSZOLT.ini");
    SetText(d.edtPipeName, L"Bravo");
    Press(d.btnOK);
  });
  const auto saved = ReadChannels();
  Check(saved.size() == 3, "not three channels saved");
  Check(saved[0].PipeName == "Bravo" && saved[0].UseSend, "Alpha's typed values were not saved");
  Check(saved[0].ConnStr == "Provider=PostgreSQL;Host=h;User ID=u;Password=Secret1",
        "Alpha's connection string: " + saved[0].ConnStr);
  Check(ReadBytes(IniPath()).find("Secret1") == std::string::npos, "the password is in MMSZOLT.ini in clear");
  Check(saved[1].PipeName == "Typed" && saved[2].PipeName == "ZOLT彩信通道3", "Beta's or the new channel's name");
}

// An ODBC string opens in the editor's ODBC form, its password masked in the
// field, and comes back unchanged from the editor's 确定.
void AnOdbcStringOpensInItsForm(const TWorld& world) {
  auto alpha = Channel(1, "Alpha");
  alpha.ConnStr =
      "Provider=ODBC;Driver={MariaDB Unicode};Server=H;Port=3306;Initial Catalog=D;User ID=U;Password=W9;"
      "CHARSET=gbk;Dialect=Oracle";
  WriteChannels({alpha});
  RunDialog(world, 0, [&] {
    const HWND window = WaitDialog(world.MainThread, DialogCaption);
    const TSetDialog d(window);
    Check(Text(d.edtDBStr).find(L"Password=**;") != std::wstring::npos, "the field shows " + Utf8(Text(d.edtDBStr)));
    Press(d.btnDBSet);
    const HWND editor = WaitDialog(world.MainThread, EditorCaption);
    Check(Text(ControlAt(editor, L"Edit", 100, 48)) == L"{MariaDB Unicode}", "the driver is not in its field");
    Check(Text(ControlAt(editor, L"Edit", 100, 48 + 3 * 28)) == L"D", "the database is not in its field");
    const HWND password = ControlAt(editor, L"Edit", 100, 48 + 5 * 28);
    Check((GetWindowLongPtrW(password, GWL_STYLE) & ES_PASSWORD) != 0, "the password is not masked");
    Check(Text(ControlAt(editor, L"Edit", 100, 48 + 7 * 28)) == L"CHARSET=gbk", "the other keys");
    Screenshot("dialog_connstr_odbc.bmp");
    Press(ControlAt(editor, L"Button", 190, 278));  // 确定
    Check(WaitUntil([&] { return FindDialog(world.MainThread, EditorCaption) == nullptr; }),
          "the connection editor did not close");
    Press(d.btnOK);
  });
  const auto saved = ReadChannels();
  Check(saved.size() == 1 && saved[0].ConnStr == alpha.ConnStr, "the ODBC string changed: " + saved[0].ConnStr);
}

// Every box the dialog shows with a channel name of 300 characters wraps
// within two thirds of the screen, its buttons on the screen.
void LongTextsWrapInEveryBox(const TWorld& world) {
  const std::string name(300, 'N');
  const std::wstring wide(300, L'N');
  auto copy = Channel(1, name);
  copy.UseSend = true;
  copy.SendMobile = copy.SendUnicome = copy.SendTelecom = false;
  WriteChannels({Channel(1, name), copy});
  RunDialog(world, 0, [&] {
    // Two sections of one number, named as the dialog opens.
    HWND box = WaitDialog(world.MainThread, L"提示");
    const std::wstring notice = CheckBoxFits(box, "the notice of one number");
    Check(notice.rfind(L"通道配置节[PipeSet1]、[PipeSet2]的通道编号都是1", 0) == 0, "the notice says " + Utf8(notice));
    Screenshot("dialog_long_notice.bmp");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const HWND window = WaitDialog(world.MainThread, DialogCaption);
    const TSetDialog d(window);

    Press(d.btnOK);  // the two share the long name
    box = WaitDialog(world.MainThread, L"提示");
    Check(CheckBoxFits(box, "the duplicate name") == L"通道名称\"" + wide + L"\"重复", "the duplicate-name box");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitUntil([&] { return FindDialog(world.MainThread, L"提示") == nullptr; }), "the box did not close");

    SetText(d.edtPipeName, L"Short");
    Press(d.btnOK);  // now the channel that sends to no operator
    box = WaitDialog(world.MainThread, L"提示");
    CheckBoxFits(box, "the operator refusal");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitUntil([&] { return ListSelection(d.lbPipe) == 1; }), "the refused channel is not selected");

    Press(d.btnDelPipe);
    box = WaitDialog(world.MainThread, L"信息");
    Check(CheckBoxFits(box, "the delete question") == L"确实要删除通道" + wide + L"吗？", "the delete question");
    const std::wstring copied = CopyWithCtrlC(box);
    Check(copied == L"信息\r\n确实要删除通道" + wide + L"吗？",
          "Ctrl+C did not copy the caption and the text: [" + Utf8(copied) + "]");
    Screenshot("dialog_long_delete.bmp");
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    Check(WaitUntil([&] { return FindDialog(world.MainThread, L"信息") == nullptr; }), "the question did not close");
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  });
}

// A 16 by 16 icon file with one 32-bit entry.
std::string SmallIcon() {
  std::string ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
  const std::uint32_t size = 40 + 16 * 16 * 4 + 16 * 4;
  for (std::uint32_t v : {size, 22u}) ico += std::string(reinterpret_cast<const char*>(&v), 4);
  std::string dib("\x28\0\0\0\x10\0\0\0\x20\0\0\0\1\0\x20\0", 16);
  dib += std::string(24, '\0');
  for (int i = 0; i < 256; ++i) dib += std::string("\x20\x80\xe0\xff", 4);
  dib += std::string(16 * 4, '\0');
  return ico + dib;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  Check(out.good(), "cannot write " + path);
}

// zqico.ico beside the executable is the dialog's icon; one that cannot be
// read leaves the dialog unshown and the error in the log file.
void TheHostsIconIsTheDialogsIcon(const TWorld& world) {
  WriteChannels({Channel(1, "Alpha")});
  const std::string icon = mmszolt::ExecutableDir() + "\\zqico.ico";
  WriteBytes(icon, SmallIcon());
  const TLogWatch log;
  RunDialog(world, 0, [&] {
    const HWND window = WaitDialog(world.MainThread, DialogCaption);
    Check(SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0 && SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0,
          "the dialog has no icon");
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  });
  Check(log.Text().find(SetError) == std::string::npos, "MMSZOLTSet logged an error: " + log.Text());

  WriteBytes(icon, "not an icon");
  world.Set(0, world.Host);  // returns without a window: nothing to drive
  DeleteFileA(icon.c_str());
  const std::string text = log.Text();
  Check(text.find(SetError) != std::string::npos && text.find("zqico.ico") != std::string::npos,
        "the unreadable icon is not in the log: " + text);
}

// The host's connection to the service database, closed.
class TClosedConnection : public mmszolt::THostConnection {
 public:
  std::string ConnectionString() const override { return {}; }
  bool Connected() const override { return false; }
  bool CallForTextOutput(const std::string&, const std::string&, int, std::string&) override {
    throw std::runtime_error("the connection is closed");
  }
};

// The version check's box: owned by the host's window, which it disables,
// caption 提示 and no icon; the same text goes to the log.
void VersionCheckErrorShowsABoxOverTheHostsWindow(const TWorld& world) {
  TClosedConnection connection;
  mmszolt::TdmCall dm;
  dm.conn = &connection;
  mmszolt::THostContext host = *world.Host;
  host.dmCall = &dm;
  const THostWindow window;
  const TLogWatch log;
  std::atomic<bool> returned{false};
  std::string failure;
  std::thread driver([&] {
    try {
      const HWND box = WaitDialog(world.MainThread, L"提示");
      const std::wstring text = BoxText(box);
      Check(text.rfind(L"获取pkg_sms_send包的版本信息出错：", 0) == 0, "the box says " + Utf8(text));
      Check(!BoxHasIcon(box), "the box shows an icon");
      Check(GetWindow(box, GW_OWNER) == window.Window, "the box is not owned by the host's window");
      Check(!IsWindowEnabled(window.Window), "the host's window stays enabled under the box");
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    } catch (const std::exception& e) {
      failure = e.what();
      while (!returned)
        for (HWND w : ThreadWindows(world.MainThread))
          if (ClassOf(w) == L"#32770") PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
  });
  const bool fits = world.CheckVersion(window.Value(), &host);
  returned = true;
  driver.join();
  if (!failure.empty()) throw TFailure(failure);
  Check(!fits, "the check passed without a connection");
  Check(IsWindowEnabled(window.Window), "the host's window was not enabled again");
  Check(log.Text().find("获取pkg_sms_send包的版本信息出错：") != std::string::npos, "the log lacks the error");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SPMMSZOLT.dll SCREENSHOT_FOLDER\n", argv[0]);
    return 2;
  }
  ScreenshotDir = argv[2];
  mmszolt::TLogSink sink;
  sink.FileWriter.LogDir = mmszolt::ExecutableDir() + "\\log";
  sink.FileWriter.KeepCurrentName = true;
  sink.FileWriter.MaxLines = 100000;
  sink.FileWriter.RollOver();

  // Before the plug-in loads: it reads MMSZOLT.ini at once.
  WriteChannels({});
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 3;
  }
  TWorld world;
  world.Set = reinterpret_cast<mmszolt::exports::SetFn>(reinterpret_cast<void*>(GetProcAddress(plugin, "MMSZOLTSet")));
  world.CheckVersion = reinterpret_cast<mmszolt::exports::CheckVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "CheckMMSZOLTVersion")));
  if (world.Set == nullptr || world.CheckVersion == nullptr) {
    std::fprintf(stderr, "MMSZOLTSet or CheckMMSZOLTVersion is not exported\n");
    return 3;
  }
  mmszolt::TUserRecord user;
  mmszolt::TdmCall dm;
  mmszolt::THostContext host;
  host.User = &user;
  host.dmCall = &dm;
  host.LogSink = &sink;
  world.Host = &host;
  world.MainThread = GetCurrentThreadId();

  const std::vector<std::pair<const char*, void (*)(const TWorld&)>> cases{
      {"NewChannelIsSavedOnOk", &NewChannelIsSavedOnOk},
      {"RefusalAndDeleteShowMessageBoxes", &RefusalAndDeleteShowMessageBoxes},
      {"TypedValuesStayWithTheirChannel", &TypedValuesStayWithTheirChannel},
      {"LongTextsWrapInEveryBox", &LongTextsWrapInEveryBox},
      {"AnOdbcStringOpensInItsForm", &AnOdbcStringOpensInItsForm},
      {"TheHostsIconIsTheDialogsIcon", &TheHostsIconIsTheDialogsIcon},
      {"VersionCheckErrorShowsABoxOverTheHostsWindow", &VersionCheckErrorShowsABoxOverTheHostsWindow},
  };
  int failed = 0;
  for (const auto& [name, run] : cases) {
    try {
      run(world);
      std::printf("[       OK ] %s\n", name);
    } catch (const std::exception& e) {
      std::printf("[  FAILED  ] %s: %s\n", name, e.what());
      ++failed;
    }
    std::fflush(stdout);
  }
  FreeLibrary(plugin);
  std::printf("%d of %zu cases failed\n", failed, cases.size());
  return failed == 0 ? 0 : 1;
}

// The real window under Xvfb, opened through the export by a small host
// process and driven with X events (xdotool). Screenshots of the dialog and of
// the connection editor are kept under the build directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/dialog_fixture.h"
#include "dialog/xwindow.h"
#include "support/testdb.h"

extern char** environ;

namespace mmszolt::config::dialog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Channel;
using test::ReadBytes;
using test::ReadChannels;
using test::WriteBytes;
using test::WriteChannels;

constexpr auto Deadline = 60s;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Polls a condition until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds deadline = Deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::vector<int>& keepFds = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : keepFds) posix_spawn_file_actions_adddup2(&actions, fd, fd + 100);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// A private X server on a display number it picks itself.
class TXvfb {
 public:
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // The write end reaches Xvfb as descriptor fds[1] + 100.
    Pid = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1] + 100), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"},
                {}, {fds[1]});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    Display = ":" + number.substr(0, number.find('\n'));
  }
  ~TXvfb() {
    kill(Pid, SIGTERM);
    int status = 0;
    waitpid(Pid, &status, 0);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  std::string Display;

 private:
  pid_t Pid = -1;
};

// The host program, copied into the test's directory and run there.
class THost {
 public:
  THost(const fs::path& dir, const std::optional<std::string>& display) {
    const fs::path exe = dir / "host";
    fs::copy_file(MMSZOLT_GUI_HOST, exe, fs::copy_options::overwrite_existing);
    std::vector<std::string> env;
    if (display) env.push_back("DISPLAY=" + *display);
    Pid = Spawn({exe.string(), MMSZOLT_PLUGIN}, env);
  }
  ~THost() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  // The exit status once it has ended within the deadline, or nothing.
  std::optional<int> WaitExit() {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(Pid, &status, WNOHANG) == Pid; });
    if (!ended) return std::nullopt;
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t Pid = -1;
};

class DialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
      GTEST_SKIP() << "*** xdotool or ImageMagick import missing: run scripts/setup ***";
  }

  // Runs a shell command against the test's display; its output, or nothing
  // when it failed.
  std::optional<std::string> X(const std::string& command) const {
    const std::string full = "DISPLAY=" + Server->Display + " " + command + " 2>/dev/null";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    const int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
  }
  void Do(const std::string& command) const { ASSERT_TRUE(X(command)) << command; }

  // The id of the visible window of that X class, waiting for it to appear.
  std::string WaitWindow(const std::string& xclass) const {
    std::string id;
    WaitUntil([&] {
      const auto out = X("xdotool search --onlyvisible --classname '^" + xclass + "$'");
      if (!out || out->empty()) return false;
      id = out->substr(0, out->find('\n'));
      return true;
    });
    return id;
  }
  bool WaitGone(const std::string& xclass) const {
    return WaitUntil([&] {
      const auto out = X("xdotool search --onlyvisible --classname '^" + xclass + "$'");
      return !out || out->empty();
    });
  }

  // Waits until two screen captures in a row are equal, then keeps the last.
  void Screenshot(const std::string& name) const {
    const fs::path dir = MMSZOLT_SCREENSHOT_DIR;
    fs::create_directories(dir);
    const fs::path a = Dir.FsPath() / "a.rgb", b = Dir.FsPath() / "b.rgb";
    Do("import -window root -depth 8 rgb:" + a.string());
    const bool settled = WaitUntil([&] {
      if (!X("import -window root -depth 8 rgb:" + b.string())) return false;
      const bool same = ReadBytes(a) == ReadBytes(b);
      fs::rename(b, a);
      return same;
    });
    EXPECT_TRUE(settled);
    Do("import -window root " + (dir / name).string());
  }

  void Click(const std::string& window, int x, int y) const {
    Do("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // Replaces the text of the edit at x, y by typing.
  void TypeInto(const std::string& window, int x, int y, const std::string& text) const {
    Click(window, x, y);
    Do("xdotool key --delay 20 Home shift+End BackSpace");
    if (!text.empty()) Do("xdotool type --delay 20 '" + text + "'");
  }

  // The text of the edit at x, y, copied to the clipboard with its keys.
  std::string FieldText(const std::string& window, int x, int y) const {
    Click(window, x, y);
    Do("xdotool key --clearmodifiers ctrl+a ctrl+c");
    std::string text;
    WaitUntil([&] {
      const auto out = X("timeout 5 xclip -o -selection clipboard");
      if (out) text = *out;
      return out.has_value();
    });
    return text;
  }

  std::string LogText() const { return ReadBytes(Dir.FsPath() / "log" / "SmsService.log"); }

  // Waits for a message box, reads what it says (Ctrl+C copies its caption
  // and text, UTF-8), optionally keeps a screenshot, then answers it with the
  // keys and waits until it has gone.
  std::string AnswerBox(const std::string& keys, const std::string& screenshot = "") const {
    const std::string box = WaitWindow("mmszolt-msgbox");
    if (box.empty()) {
      ADD_FAILURE() << "no message box appeared";
      return {};
    }
    Do("xdotool windowfocus --sync " + box);
    Do("xdotool key --clearmodifiers ctrl+c");
    std::string text;
    WaitUntil([&] {
      const auto out = X("timeout 5 xclip -o -selection clipboard");
      if (out) text = *out;
      return out.has_value();
    });
    if (!screenshot.empty()) Screenshot(screenshot);
    Do("xdotool key --delay 50 --clearmodifiers " + keys);
    EXPECT_TRUE(WaitGone("mmszolt-msgbox")) << "the box did not close on " << keys;
    return text;
  }

  // Waits for a message box and checks that it fits the screen (1024 by 768):
  // at most two thirds of its width, wholly on it. Returns its height.
  int CheckBoxFits(const std::string& what) const {
    const std::string box = WaitWindow("mmszolt-msgbox");
    if (box.empty()) {
      ADD_FAILURE() << what << ": no message box appeared";
      return 0;
    }
    const auto shell = X("xdotool getwindowgeometry --shell " + box);
    if (!shell) {
      ADD_FAILURE() << what << ": no geometry";
      return 0;
    }
    const auto value = [&](const std::string& name) {
      const std::size_t at = shell->find(name + "=");
      return at == std::string::npos ? -1 : std::atoi(shell->c_str() + at + name.size() + 1);
    };
    const int x = value("X"), y = value("Y"), w = value("WIDTH"), h = value("HEIGHT");
    EXPECT_LE(w, 1024 * 2 / 3) << what << ": " << *shell;
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 768) << what << ": off the screen: " << *shell;
    return h;
  }

  // Presses a button of the dialog by the keyboard: the focus goes into
  // edtScanSendSep, which follows btnOK and btnCancel in the tab order, and
  // Shift+Tab moves it back onto the button.
  void PressByKeyboard(const std::string& dialog, int backTabs) const {
    Click(dialog, 320, 188);  // edtScanSendSep
    for (int i = 0; i < backTabs; ++i) Do("xdotool key shift+Tab");
    Do("xdotool key Return");
  }

  test::TTempDir Dir;
  std::optional<TXvfb> Server;
};

TEST_F(DialogWindow, ANewChannelTypedIntoTheWindowIsSavedOnOk) {
  auto alpha = Channel(1, "Alpha");
  alpha.Version = 7;
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {alpha});
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  Click(dialog, 334, 22);                  // btnNewBtn
  TypeInto(dialog, 116, 138, "  Beta  ");  // edtPipeName
  TypeInto(dialog, 116, 163, "a4b");       // edtThreadCnt: letters are dropped
  TypeInto(dialog, 326, 212, "x");         // edtValidDay: left empty
  TypeInto(dialog, 116, 213, "0815");      // edtSpecialCode
  Click(dialog, 55, 340);                  // chkUseSend

  Click(dialog, 357, 113);  // btnDBSet
  const std::string editor = WaitWindow("MMSZOLTConnStr");
  ASSERT_FALSE(editor.empty()) << "the connection editor did not appear";
  const std::string gateway = (Dir.FsPath() / "gateway.db").string();
  TypeInto(editor, 200, 59, gateway);  // the SQLite file
  Screenshot("dialog_connstr.png");
  Click(editor, 233, 291);  // OK
  ASSERT_TRUE(WaitGone("MMSZOLTConnStr"));
  Screenshot("dialog.png");

  Click(dialog, 252, 393);  // btnOK
  const auto status = host.WaitExit();
  ASSERT_TRUE(status) << "the dialog did not close";
  EXPECT_EQ(*status, 0);

  const auto saved = ReadChannels(Dir.FsPath() / "MMSZOLT.ini");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].PipeName, "Alpha");
  EXPECT_EQ(saved[0].Version, 7);
  EXPECT_EQ(saved[0].ConnStr, alpha.ConnStr);
  EXPECT_EQ(saved[1].PipeNO, 2);
  EXPECT_EQ(saved[1].PipeName, "Beta");
  EXPECT_EQ(saved[1].Version, 0);
  EXPECT_EQ(saved[1].SendThreadCnt, 4);
  EXPECT_EQ(saved[1].ValidDay, 3);
  EXPECT_EQ(saved[1].SpecialCode, "0815");
  EXPECT_EQ(saved[1].QueueLength, 50000);
  EXPECT_EQ(saved[1].ConnStr, "Provider=SQLite;Data Source=" + gateway);
  EXPECT_TRUE(saved[1].UseSend);
  EXPECT_TRUE(saved[1].SendMobile && saved[1].SendUnicome && saved[1].SendTelecom);
  EXPECT_EQ(LogText().find("设置ZOLT彩信接口出错"), std::string::npos) << LogText();
}

TEST_F(DialogWindow, TheDownKeyInTheListShowsTheNextChannel) {
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha"), Channel(2, "Beta")});
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  TypeInto(dialog, 116, 138, "Kept");  // typed for Alpha, kept through the selection change
  Click(dialog, 60, 18);               // the first line of lbPipe, the selected one
  Do("xdotool key Down");
  TypeInto(dialog, 116, 138, "Bravo");
  Click(dialog, 252, 393);  // btnOK
  const auto status = host.WaitExit();
  ASSERT_TRUE(status) << "the dialog did not close";
  const auto saved = ReadChannels(Dir.FsPath() / "MMSZOLT.ini");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].PipeName, "Kept");
  EXPECT_EQ(saved[1].PipeName, "Bravo");
  EXPECT_EQ(saved[1].FetchCnt, 102);
}

// As an operator: a new channel, its name, its connection through the editor
// (a password among it), "启用彩信发送线程", another new channel, back to the
// first: all still there, and saved. A name typed for a channel that was
// then left is refused on OK with that channel shown.
TEST_F(DialogWindow, TypedValuesStayWithTheirChannel) {
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha")});
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  Click(dialog, 334, 22);  // btnNewBtn
  TypeInto(dialog, 116, 138, "Gateway2");
  Click(dialog, 357, 113);  // btnDBSet
  std::string editor = WaitWindow("MMSZOLTConnStr");
  ASSERT_FALSE(editor.empty()) << "the connection editor did not appear";
  Click(editor, 200, 23);  // the provider choice
  Do("xdotool key Down Return");
  TypeInto(editor, 200, 59, "db.local");  // 服务器
  TypeInto(editor, 200, 171, "Secret9");  // 密码
  Click(editor, 233, 291);                // 确定
  ASSERT_TRUE(WaitGone("MMSZOLTConnStr"));
  Click(dialog, 55, 340);  // chkUseSend
  Click(dialog, 334, 22);  // another new channel
  Click(dialog, 60, 18);   // Alpha
  Click(dialog, 60, 34);   // the first new channel again
  Screenshot("dialog_typed_kept.png");
  EXPECT_EQ(FieldText(dialog, 200, 113), "Provider=PostgreSQL;Host=db.local;Password=*******");
  EXPECT_EQ(FieldText(dialog, 116, 138), "Gateway2");

  // Its name typed into Alpha, left for the second new channel: refused there.
  Click(dialog, 60, 18);
  TypeInto(dialog, 116, 138, "Gateway2");
  Click(dialog, 60, 50);
  Click(dialog, 252, 393);  // btnOK
  EXPECT_EQ(AnswerBox("Return"), U8(u8"提示\n通道名称\"Gateway2\"重复"));
  TypeInto(dialog, 116, 138, "Alpha");  // the focus is in the refused channel's name
  Click(dialog, 252, 393);
  const auto status = host.WaitExit();
  ASSERT_TRUE(status) << "the dialog did not close";
  const auto saved = ReadChannels(Dir.FsPath() / "MMSZOLT.ini");
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].PipeName, "Alpha");
  EXPECT_EQ(saved[1].PipeName, "Gateway2");
  EXPECT_EQ(saved[1].ConnStr, "Provider=PostgreSQL;Host=db.local;Password=Secret9");
  EXPECT_TRUE(saved[1].UseSend);
  EXPECT_EQ(saved[2].PipeName, "ZOLT彩信通道3");
  EXPECT_FALSE(saved[2].UseSend);
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini").find("Secret9"), std::string::npos);
}

TEST_F(DialogWindow, EscapeCancelsAndAReadableIconIsSet) {
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha"), Channel(2, "Beta")});
  const std::string before = ReadBytes(Dir.FsPath() / "MMSZOLT.ini");
  // A 16 by 16 32-bit icon.
  std::string ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
  const std::uint32_t size = 40 + 16 * 16 * 4 + 16 * 4;
  for (std::uint32_t v : {size, 22u}) ico += std::string(reinterpret_cast<const char*>(&v), 4);
  std::string dib("\x28\0\0\0\x10\0\0\0\x20\0\0\0\1\0\x20\0", 16);
  dib += std::string(24, '\0');
  for (int i = 0; i < 256; ++i) dib += std::string("\x20\x80\xe0\xff", 4);
  dib += std::string(16 * 4, '\0');
  WriteBytes(Dir.FsPath() / "zqico.ico", ico + dib);

  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";
  const auto icon = X("xprop -id " + dialog + " _NET_WM_ICON");
  ASSERT_TRUE(icon);
  EXPECT_NE(icon->find("Icon (16 x 16)"), std::string::npos) << *icon;

  Click(dialog, 334, 22);  // a new channel, then Escape
  Do("xdotool key Escape");
  const auto status = host.WaitExit();
  ASSERT_TRUE(status) << "Escape did not close the dialog";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini"), before);
  EXPECT_EQ(LogText().find("设置ZOLT彩信接口出错"), std::string::npos) << LogText();
}

TEST_F(DialogWindow, ErrorsWhileOpeningGoToTheLogFile) {
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha")});
  const std::string before = ReadBytes(Dir.FsPath() / "MMSZOLT.ini");
  {
    // No display at all.
    THost host(Dir.FsPath(), std::nullopt);
    const auto status = host.WaitExit();
    ASSERT_TRUE(status) << "MMSZOLTSet did not return without a display";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(LogText().find("设置ZOLT彩信接口出错: "), std::string::npos) << LogText();
  }
  fs::remove_all(Dir.FsPath() / "log");
  {
    // An icon that cannot be read: the dialog is never shown.
    WriteBytes(Dir.FsPath() / "zqico.ico", "not an icon");
    Server.emplace();
    THost host(Dir.FsPath(), Server->Display);
    const auto status = host.WaitExit();
    ASSERT_TRUE(status) << "the dialog was shown despite the broken icon";
    EXPECT_EQ(*status, 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("设置ZOLT彩信接口出错: "), std::string::npos) << log;
    EXPECT_NE(log.find("zqico.ico"), std::string::npos) << log;
  }
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini"), before);
}

// The two refusals of OK through the real window: the channel that sends to
// no operator becomes the shown one, the duplicate name puts the focus into
// the name field; Enter on a focused "确定" then saves.
TEST_F(DialogWindow, RefusalsOfOkLeaveTheOffendingChannelAndFocus) {
  auto beta = Channel(2, "Beta");
  beta.UseSend = true;
  beta.SendMobile = beta.SendUnicome = beta.SendTelecom = false;
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha"), beta});
  const std::string before = ReadBytes(Dir.FsPath() / "MMSZOLT.ini");
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  Click(dialog, 252, 393);  // btnOK while Alpha is shown
  EXPECT_EQ(AnswerBox("Return", "dialog_carrier_refused.png"),
            U8(u8"提示\n请先选择要发送的手机号码类型再启用发送短信功能！"));
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini"), before);

  // Beta is shown now: its name becomes Alpha's.
  TypeInto(dialog, 116, 138, "Alpha");
  Click(dialog, 252, 393);
  EXPECT_EQ(AnswerBox("Return"), U8(u8"提示\n通道名称\"Alpha\"重复"));
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini"), before);

  // The focus is in edtPipeName: typed without a click.
  Do("xdotool windowfocus --sync " + dialog);
  Do("xdotool key --delay 20 Home shift+End BackSpace");
  Do("xdotool type --delay 20 Bravo");
  Click(dialog, 55, 279);      // chkSendMobile of the shown channel
  PressByKeyboard(dialog, 1);  // Enter on the focused 确定
  const auto status = host.WaitExit();
  ASSERT_TRUE(status) << "Enter on 确定 did not close the dialog";
  EXPECT_EQ(*status, 0);
  const auto saved = ReadChannels(Dir.FsPath() / "MMSZOLT.ini");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].PipeName, "Alpha");
  EXPECT_EQ(saved[1].PipeName, "Bravo");
  EXPECT_TRUE(saved[1].UseSend);
  EXPECT_TRUE(saved[1].SendMobile);
  EXPECT_FALSE(saved[1].SendUnicome);
}

// The delete question answers with the focused button: Tab to 否 then Enter,
// and Escape, keep the channel; Enter on 是 deletes it. Enter on a focused
// 取消 then closes without saving.
TEST_F(DialogWindow, TheDeleteQuestionAnswersWithTheFocusedButton) {
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha"), Channel(2, "Beta Two")});
  Server.emplace();
  {
    THost host(Dir.FsPath(), Server->Display);
    const std::string dialog = WaitWindow("MMSZOLTSet");
    ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";
    Click(dialog, 60, 18);  // the first line of lbPipe
    Do("xdotool key Down");
    const std::string question = U8(u8"信息\n确实要删除通道Beta Two吗？");
    Click(dialog, 334, 53);  // btnDelPipe
    EXPECT_EQ(AnswerBox("Tab Return", "dialog_delete_question.png"), question);
    Click(dialog, 334, 53);
    EXPECT_EQ(AnswerBox("Escape"), question);
    PressByKeyboard(dialog, 2);  // Enter on the focused 取消
    const auto status = host.WaitExit();
    ASSERT_TRUE(status) << "Enter on 取消 did not close the dialog";
  }
  ASSERT_EQ(ReadChannels(Dir.FsPath() / "MMSZOLT.ini").size(), 2u);
  {
    THost host(Dir.FsPath(), Server->Display);
    const std::string dialog = WaitWindow("MMSZOLTSet");
    ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";
    Click(dialog, 60, 18);
    Do("xdotool key Down");
    Click(dialog, 334, 53);
    EXPECT_EQ(AnswerBox("Return"), U8(u8"信息\n确实要删除通道Beta Two吗？"));
    Click(dialog, 252, 393);  // btnOK
    ASSERT_TRUE(host.WaitExit()) << "the dialog did not close";
  }
  const auto saved = ReadChannels(Dir.FsPath() / "MMSZOLT.ini");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].PipeName, "Alpha");
}

// Only the close box: the hints the window manager reads, a dialog that comes
// back when it is iconified, and the close box closing it as Cancel. Two
// sections of one number are named in a box as the dialog opens.
TEST_F(DialogWindow, TheCloseBoxIsTheWindowsOnlyButton) {
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, "Alpha"), Channel(1, "Copy of Alpha")});
  const std::string before = ReadBytes(Dir.FsPath() / "MMSZOLT.ini");
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  EXPECT_EQ(AnswerBox("Return"), U8(u8"提示\n通道配置节[PipeSet1]、[PipeSet2]的通道编号都是1\n"
                                    u8"保存时这些通道都会保留，但运行时同一编号只按其中第一个通道的设置工作，"
                                    u8"请在MMSZOLT.ini中修改PipeNO使其各不相同。"));
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  const auto hints = X("xprop -id " + dialog + " _MOTIF_WM_HINTS _NET_WM_WINDOW_TYPE WM_NORMAL_HINTS");
  ASSERT_TRUE(hints);
  // Functions move and close only; decorations border, title and menu.
  EXPECT_NE(hints->find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("program specified minimum size: 379 by 415"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("program specified maximum size: 379 by 415"), std::string::npos) << *hints;

  // A window manager iconifies by unmapping: the modal dialog comes back.
  Do("xdotool windowunmap --sync " + dialog);
  EXPECT_FALSE(WaitWindow("MMSZOLTSet").empty()) << "the iconified dialog stayed away";

  ASSERT_TRUE(test::RequestClose(Server->Display, dialog));
  const auto status = host.WaitExit();
  ASSERT_TRUE(status) << "the close box did not close the dialog";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini"), before);
}

// An ODBC string opens in the editor's ODBC form and comes back unchanged;
// the field shows its password masked.
TEST_F(DialogWindow, AnOdbcStringOpensInItsForm) {
  auto alpha = Channel(1, "Alpha");
  alpha.ConnStr =
      "Provider=ODBC;Driver={PostgreSQL ANSI};Server=H;Port=5432;Database=D;User ID=U;Password=W9;ConnSettings={set "
      "client_encoding to 'GBK'}";
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {alpha});
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";
  EXPECT_NE(FieldText(dialog, 200, 113).find("Password=**;"), std::string::npos);
  Click(dialog, 357, 113);  // btnDBSet
  const std::string editor = WaitWindow("MMSZOLTConnStr");
  ASSERT_FALSE(editor.empty()) << "the connection editor did not appear";
  EXPECT_EQ(FieldText(editor, 200, 59), "{PostgreSQL ANSI}");
  EXPECT_EQ(FieldText(editor, 200, 143), "D");
  EXPECT_EQ(FieldText(editor, 200, 255), "ConnSettings={set client_encoding to 'GBK'}");
  Screenshot("dialog_connstr_odbc.png");
  Click(editor, 233, 291);  // 确定
  ASSERT_TRUE(WaitGone("MMSZOLTConnStr"));
  Click(dialog, 252, 393);  // btnOK
  ASSERT_TRUE(host.WaitExit()) << "the dialog did not close";
  EXPECT_EQ(ReadChannels(Dir.FsPath() / "MMSZOLT.ini")[0].ConnStr, alpha.ConnStr);
}

// Every box of the dialog with a channel name of 300 characters (and the
// notice of one number, and the operator refusal) wraps within two thirds of
// the screen and grows in height, its buttons on the screen; Ctrl+C still
// copies the whole text.
TEST_F(DialogWindow, EveryBoxFitsTheScreenWithALongChannelName) {
  const std::string name(300, 'N');
  auto copy = Channel(1, name);
  copy.UseSend = true;
  copy.SendMobile = copy.SendUnicome = copy.SendTelecom = false;
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {Channel(1, name), copy});
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);

  CheckBoxFits("the notice of one number");
  EXPECT_EQ(AnswerBox("Return", "dialog_long_notice.png").rfind(U8(u8"提示\n通道配置节[PipeSet1]、[PipeSet2]"), 0), 0u);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  Click(dialog, 252, 393);  // btnOK: the two share the long name
  EXPECT_GT(CheckBoxFits("the duplicate name"), 120) << "the long name did not make the box taller";
  EXPECT_EQ(AnswerBox("Return"), U8(u8"提示\n通道名称\"") + name + U8(u8"\"重复"));

  TypeInto(dialog, 116, 138, "Short");
  Click(dialog, 252, 393);  // now the channel that sends to no operator
  CheckBoxFits("the operator refusal");
  AnswerBox("Return");

  Click(dialog, 334, 53);  // btnDelPipe on the refused channel
  EXPECT_GT(CheckBoxFits("the delete question"), 120);
  EXPECT_EQ(AnswerBox("Escape", "dialog_long_delete.png"), U8(u8"信息\n确实要删除通道") + name + U8(u8"吗？"));

  Do("xdotool key Escape");
  ASSERT_TRUE(host.WaitExit()) << "Escape did not close the dialog";
}

// "测试连接" through the editor: a good gateway file, a missing file (which
// stays missing) and a server port that refuses the connection.
TEST_F(DialogWindow, TestConnectionTellsWhatItFound) {
  const test::TTestWorld world = test::MakeSqliteWorld(Dir.Path());
  const std::string gateway = Dir.File("gateway.db");  // where MakeSqliteWorld puts it
  auto alpha = Channel(1, "Alpha");
  alpha.ConnStr = world.Gateway;
  WriteChannels(Dir.FsPath() / "MMSZOLT.ini", {alpha});
  const std::string before = ReadBytes(Dir.FsPath() / "MMSZOLT.ini");
  const std::string gatewayBefore = ReadBytes(gateway);
  Server.emplace();
  THost host(Dir.FsPath(), Server->Display);
  const std::string dialog = WaitWindow("MMSZOLTSet");
  ASSERT_FALSE(dialog.empty()) << "the dialog did not appear";

  Click(dialog, 357, 113);  // btnDBSet
  std::string editor = WaitWindow("MMSZOLTConnStr");
  ASSERT_FALSE(editor.empty()) << "the connection editor did not appear";
  Click(editor, 55, 291);  // 测试连接
  EXPECT_EQ(AnswerBox("Return", "dialog_test_connection.png"), U8(u8"测试连接\n测试连接成功"));
  EXPECT_EQ(ReadBytes(gateway), gatewayBefore);

  const std::string missing = Dir.File("missing.db");
  TypeInto(editor, 200, 59, missing);
  Click(editor, 55, 291);
  EXPECT_EQ(AnswerBox("Return"),
            U8(u8"测试连接\n测试连接失败: SQLite database file \"") + missing + "\" does not exist");
  EXPECT_FALSE(fs::exists(missing));
  Click(editor, 325, 291);  // 取消
  ASSERT_TRUE(WaitGone("MMSZOLTConnStr"));

  // Port 1 on loopback: nothing listens there.
  TypeInto(dialog, 200, 113, "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=gw;User ID=u");
  Click(dialog, 357, 113);
  editor = WaitWindow("MMSZOLTConnStr");
  ASSERT_FALSE(editor.empty()) << "the connection editor did not appear";
  Click(editor, 55, 291);
  const std::string refused = AnswerBox("Return");
  EXPECT_EQ(refused.rfind(U8(u8"测试连接\n测试连接失败: "), 0), 0u) << refused;
  EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
  Click(editor, 325, 291);
  ASSERT_TRUE(WaitGone("MMSZOLTConnStr"));

  Do("xdotool key Escape");
  ASSERT_TRUE(host.WaitExit()) << "Escape did not close the dialog";
  EXPECT_EQ(ReadBytes(Dir.FsPath() / "MMSZOLT.ini"), before);
}

}  // namespace
}  // namespace mmszolt::config::dialog

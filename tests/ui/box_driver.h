// Drives a message box of this process from outside, as a person would: a
// script waits for the box window, records its owner and title, keeps a
// screenshot and answers with one key, while the box runs its event loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace mmszolt::test {

// A window of another client stands in for the host's main window. (Xlib
// stays in box_driver.cpp: its macros collide with ordinary names.)
class TOwnerWindow {
 public:
  TOwnerWindow();
  ~TOwnerWindow();
  TOwnerWindow(const TOwnerWindow&) = delete;
  TOwnerWindow& operator=(const TOwnerWindow&) = delete;
  std::uint32_t Id32() const { return Id; }

 private:
  struct TConnection;
  std::unique_ptr<TConnection> Connection;
  std::uint32_t Id = 0;
};

// Starts a shell script that waits for the box, records its owner, keeps a
// screenshot and answers it with one key. Runs beside the box's own event loop.
class TBoxDriver {
 public:
  TBoxDriver(const std::string& key, const std::filesystem::path& screenshot) {
    const std::string script =
        "W=$(timeout 60 xdotool search --sync --onlyvisible --classname mmszolt-msgbox | head -n 1); "
        "xprop -id \"$W\" WM_TRANSIENT_FOR; xprop -id \"$W\" _NET_WM_NAME; "
        "timeout 10 xdotool windowfocus --sync \"$W\"; "
        "import -window root '" +
        screenshot.string() + "' 2>/dev/null; xdotool key --clearmodifiers " + key +
        "; "
        // A key that a loaded machine let fall before the box had the focus
        // is sent again while the box is still there, for at most 20 s.
        "for i in $(seq 40); do xdotool search --onlyvisible --classname mmszolt-msgbox | grep -qx \"$W\" || break; "
        "sleep 0.5; timeout 10 xdotool windowfocus --sync \"$W\"; xdotool key --clearmodifiers " +
        key + "; done";
    std::filesystem::create_directories(screenshot.parent_path());
    Pipe.reset(popen(script.c_str(), "r"));  // runs beside the caller
    if (!Pipe) throw std::runtime_error("cannot start the box driver");
  }
  std::string Finish() {
    std::string out;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, Pipe.get())) > 0) out.append(buffer, n);
    Pipe.reset();
    return out;
  }

 private:
  std::unique_ptr<FILE, decltype(&pclose)> Pipe{nullptr, &pclose};
};

inline std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

}  // namespace mmszolt::test

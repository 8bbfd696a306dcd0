#include "ui/hook.h"

#include <mutex>

namespace mmszolt::ui {

namespace {

std::mutex HookLock;
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(HookLock);
  Hook() = std::move(hook);
}

namespace detail {

// The hook is called outside the lock: it may show a box of its own.
std::optional<TMsgResult> AskHook(const std::string& text, const std::string& caption, TMsgButtons buttons,
                                  TMsgIcon icon) {
  TMessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(HookLock);
    hook = Hook();
  }
  if (!hook) return std::nullopt;
  return hook(text, caption, buttons, icon);
}

}  // namespace detail

}  // namespace mmszolt::ui

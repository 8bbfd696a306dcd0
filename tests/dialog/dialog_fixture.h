// Shared pieces of the dialog tests: INI files
// written through the real store, and message boxes answered by a hook.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/files.h"
#include "ui/ui.h"

namespace mmszolt::test {

struct TBox {
  std::string Text;
  std::string Caption;
  ui::TMsgButtons Buttons;
  ui::TMsgIcon Icon;
};

// A channel as a test wants it in the file; the rest takes the new-channel values.
inline config::TMMSZOLTSetItem Channel(std::int32_t pipeNO, const std::string& name) {
  config::TMMSZOLTSetItem item;
  item.PipeNO = pipeNO;
  item.PipeName = name;
  item.Version = 0;
  item.ConnStr = "Provider=SQLite;Data Source=/gw" + std::to_string(pipeNO) + ".db";
  item.SendThreadCnt = 2;
  item.SendMobile = item.SendUnicome = item.SendTelecom = true;
  item.QueueLength = 40000 + pipeNO;
  item.FetchCnt = 100 + pipeNO;
  item.ScanSendSep = 60 + pipeNO;
  item.SpecialCode = "0" + std::to_string(pipeNO);
  item.ValidDay = 2;
  return item;
}

// Writes the channels into path through the store itself.
inline void WriteChannels(const std::filesystem::path& path, const std::vector<config::TMMSZOLTSetItem>& items) {
  config::TMMSZOLTConfig store(path.string());
  store.Pipes.Clear();
  for (const auto& item : items) store.Pipes.Add()->Assign(&item);
  store.Save();
}

inline std::vector<config::TMMSZOLTSetItem> ReadChannels(const std::filesystem::path& path) {
  config::TMMSZOLTConfig store(path.string());
  std::vector<config::TMMSZOLTSetItem> items;
  for (std::size_t i = 0; i < store.Pipes.Count(); ++i) {
    items.emplace_back();
    items.back().Assign(store.Pipes.GetItem(i));
  }
  return items;
}

// Answers every message box from a queue (then with the default answer) and
// keeps what was asked.
class TBoxRecorder {
 public:
  TBoxRecorder() {
    ui::SetMessageBoxHook(
        [this](const std::string& text, const std::string& caption, ui::TMsgButtons buttons, ui::TMsgIcon icon) {
          Boxes.push_back({text, caption, buttons, icon});
          if (!Answers.empty()) {
            const ui::TMsgResult answer = Answers.front();
            Answers.pop_front();
            return answer;
          }
          return buttons == ui::TMsgButtons::Ok ? ui::TMsgResult::Ok : ui::TMsgResult::No;
        });
  }
  ~TBoxRecorder() { ui::SetMessageBoxHook({}); }
  TBoxRecorder(const TBoxRecorder&) = delete;
  TBoxRecorder& operator=(const TBoxRecorder&) = delete;

  std::vector<TBox> Boxes;
  std::deque<ui::TMsgResult> Answers;
};

}  // namespace mmszolt::test

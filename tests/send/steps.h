// Test helpers of the send worker: a recorder of the log sink's display
// entries; the stepping clock and condition waits of the test support.
#pragma once

#include <string>
#include <vector>

#include "mmszolt/logsink.h"
#include "support/stepclock.h"

namespace mmszolt::send::test {

using namespace std::chrono_literals;

using ::mmszolt::test::TStepClock;
using ::mmszolt::test::WaitFor;

// What the workers showed on the display: colour and message (stamp cut off).
struct TLogLine {
  std::int32_t Color;
  std::string Text;
};

class TLogRecorder {
 public:
  explicit TLogRecorder(TLogSink& sink) : Sink(sink) {}

  const std::vector<TLogLine>& Lines() {
    for (auto& entry : Sink.Queue.Drain()) {
      // "[yyyy-mm-dd hh:mm:ss] " opens every entry
      Seen.push_back({entry->Color, entry->Text.size() >= 22 ? entry->Text.substr(22) : entry->Text});
    }
    return Seen;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& line : Lines()) texts.push_back(line.Text);
    return texts;
  }
  // How many lines begin with the text.
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& line : Lines()) n += line.Text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  bool Has(const std::string& prefix) { return Count(prefix) > 0; }
  // The colour of the first line beginning with the text; -1 when there is none.
  std::int32_t ColorOf(const std::string& prefix) {
    for (const auto& line : Lines()) {
      if (line.Text.rfind(prefix, 0) == 0) return line.Color;
    }
    return -1;
  }

 private:
  TLogSink& Sink;
  std::vector<TLogLine> Seen;
};

}  // namespace mmszolt::send::test

// Frame parsing and content document building at 1 KB, 100 KB and 10 MB of
// content. Both should be linear: the table gives nanoseconds per byte and
// their ratio to the 100 KB run of the same shape, measured in one run (at
// 1 KB fixed costs per call weigh more per byte).
//
// Shapes: "many" is a content of short frames (image, sound, 100 bytes of text
// each), "one" is a single frame with all the bytes as its text. The document
// is built from the attachment list the submission would make of the frames.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/frames.h"
#include "send/document.h"

using namespace mmszolt;
using Clock = std::chrono::steady_clock;

namespace {

std::string Frame(const std::string& text) {
  return "\r$framesep$\r$frameimage:d:\\pic\\a.jpg$\r$framesound:d:\\snd\\b.amr$\r" + text;
}

std::string Content(std::size_t bytes, bool many) {
  if (!many) return Frame(std::string(bytes, 'x'));
  // GBK text with markup characters the document escapes.
  const std::string text = std::string(90, 'a') + "\xd6\xd0<\xce\xc4>\r\n";
  std::string content;
  while (content.size() < bytes) content += Frame(text);
  return content;
}

std::vector<std::string> Attachments(const TMMSFrame& frames) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < frames.Count(); ++i) {
    const TMMSFrameItem& item = frames.Items(i);
    const int index = static_cast<int>(i) + 1;
    if (!item.Image.empty()) entries.push_back(send::ImageEntry(index, 1000 + index, item.Image));
    if (!item.Sound.empty()) entries.push_back(send::SoundEntry(index, 2000 + index, item.Sound));
    if (!item.Text.empty()) entries.push_back(send::TextEntry(index, item.Text));
  }
  return entries;
}

// Nanoseconds per byte of work, repeated for at least a quarter second.
template <typename Work>
double NsPerByte(std::size_t bytes, Work work) {
  std::size_t rounds = 0;
  std::size_t sink = 0;
  const auto start = Clock::now();
  Clock::duration spent{};
  do {
    sink += work();
    ++rounds;
    spent = Clock::now() - start;
  } while (spent < std::chrono::milliseconds(250));
  if (sink == 0) std::puts("");  // keeps the work from being optimised away
  return std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(rounds * bytes);
}

}  // namespace

int main() {
  const std::size_t sizes[] = {1 << 10, 100 << 10, 10 << 20};
  std::printf("%-9s %-5s %10s %14s %9s %14s %9s\n", "what", "shape", "bytes", "parse ns/B", "/100 KB", "document ns/B",
              "/100 KB");
  for (const bool many : {true, false}) {
    double parse[3];
    double document[3];
    std::size_t bytes[3];
    for (int i = 0; i < 3; ++i) {
      const std::string content = Content(sizes[i], many);
      bytes[i] = content.size();
      parse[i] = NsPerByte(content.size(), [&] { return TSmsMgr::CreateMMSFrame(content)->Count(); });
      const auto frames = TSmsMgr::CreateMMSFrame(content);
      const std::vector<std::string> entries = Attachments(*frames);
      document[i] =
          NsPerByte(content.size(), [&] { return send::BuildContentDocument("1234567890123", entries).size(); });
    }
    for (int i = 0; i < 3; ++i) {
      const char* label = i == 0 ? "1 KB" : i == 1 ? "100 KB" : "10 MB";
      std::printf("%-9s %-5s %10zu %14.3f %9.2f %14.3f %9.2f\n", label, many ? "many" : "one", bytes[i], parse[i],
                  parse[i] / parse[1], document[i], document[i] / document[1]);
    }
  }
  return 0;
}

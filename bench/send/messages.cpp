// The bench's messages (messages.h).
#include "messages.h"

#include <fstream>
#include <vector>

#include "common/frames.h"
#include "send/document.h"
#include "support/frames.h"

namespace mmszolt::sendbench {

namespace {

const std::string MessageText = "尊敬的客户：您本月的账单已出，详情请见附件图片与语音说明。感谢您的支持！";

}  // namespace

TFiles::TFiles(const std::string& dir) : Picture(dir + "/pic.jpg"), Sound(dir + "/snd.amr") {
  // A fixed pattern, so runs send identical bytes; the mask wraps it: i = 36 gives 255, i = 37
  // gives 262 - 256 = 6.
  for (int i = 0; i < 30 * 1024; ++i) PictureBytes += static_cast<char>((i * 7 + 3) & 0xff);
  for (int i = 0; i < 10 * 1024; ++i) SoundBytes += static_cast<char>((i * 13 + 5) & 0xff);
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // worker opens it.
  std::ofstream(Picture, std::ios::binary) << PictureBytes;
  std::ofstream(Sound, std::ios::binary) << SoundBytes;
}

std::string Content(const TShape& shape, const TFiles& files) {
  if (!shape.Attachments) return test::TextFrame(MessageText);
  // Attachments are named by path, so the files must exist for as long as the messages are being
  // sent.
  return "\r$framesep$\r$frameimage:" + files.Picture + "$\r$framesound:" + files.Sound + "$\r" + MessageText;
}

std::string Document(const std::string& content) {
  const auto frames = TSmsMgr::CreateMMSFrame(content);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < frames->Count(); ++i) {
    const TMMSFrameItem& frame = frames->Items(i);
    const int index = static_cast<int>(i);
    // The ids are fixed, not those of the floor's uploads, which lets one document serve all its
    // messages.
    if (!frame.Image.empty()) entries.push_back(send::ImageEntry(index, 1000000, frame.Image));
    if (!frame.Sound.empty()) entries.push_back(send::SoundEntry(index, 1000001, frame.Sound));
    if (!frame.Text.empty()) entries.push_back(send::TextEntry(index, frame.Text));
  }
  return send::StoredForm(send::BuildContentDocument("1000000", entries));
}

}  // namespace mmszolt::sendbench

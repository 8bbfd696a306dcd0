// The frame parser over arbitrary content bytes: never crashes, never loops,
// and every item it adds is a frame with something in it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto frames = mmszolt::TSmsMgr::CreateMMSFrame(content);

  std::size_t separators = 0;
  for (std::size_t at = content.find("\r$framesep$\r"); at != std::string_view::npos;
       at = content.find("\r$framesep$\r", at + 12)) {
    ++separators;
  }
  if (frames->Count() > separators) std::abort();
  for (std::size_t i = 0; i < frames->Count(); ++i) {
    const mmszolt::TMMSFrameItem& item = frames->Items(i);
    if (item.Image.empty() && item.Sound.empty() && item.Text.empty()) std::abort();
    if (item.Image.size() > size || item.Sound.size() > size || item.Text.size() > size) std::abort();
  }
  return 0;
}

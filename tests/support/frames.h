// The frame markup of message contents, as the service database stores it.
#pragma once

#include <string>

namespace mmszolt::test {

// What opens every frame.
inline const std::string FrameSep = "\r$framesep$\r";

// One frame with the given image and sound file names (empty for none) and text.
inline std::string Frame(const std::string& image, const std::string& sound, const std::string& text) {
  return FrameSep + "$frameimage:" + image + "$\r$framesound:" + sound + "$\r" + text;
}

// One frame holding only the text.
inline std::string TextFrame(const std::string& text) { return Frame("", "", text); }

}  // namespace mmszolt::test

// The messages bench_send sends: two shapes of one frame each, their
// attachment files, the content a pending row holds and the content document
// the worker stores for it.
#pragma once

#include <string>

namespace mmszolt::sendbench {

struct TShape {
  const char* Name;
  bool Attachments;
};
inline constexpr TShape Realistic{"picture+sound+text", true};
inline constexpr TShape TextOnly{"text only", false};

// The attachment files of a run, written into its folder: a 30 KB picture and
// a 10 KB sound, with their bytes kept for the floor's uploads.
struct TFiles {
  std::string Picture;
  std::string Sound;
  std::string PictureBytes;
  std::string SoundBytes;
  explicit TFiles(const std::string& dir);
};

// The content of a pending message of the shape (the row's b_mmscontent).
std::string Content(const TShape& shape, const TFiles& files);

// The document the worker stores for such a message (its stored form), built
// once: the floor sends it as it is.
std::string Document(const std::string& content);

}  // namespace mmszolt::sendbench

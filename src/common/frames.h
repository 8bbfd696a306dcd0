// The MMS frame model: a message's content in the platform's frame markup,
// parsed into one item (image path, sound path, text) per frame.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mmszolt {

// The fields view bytes owned by the TMMSFrame that holds the item: they are
// valid while that TMMSFrame lives, and no longer.
class TMMSFrameItem {
 public:
  std::string_view Image;  // image file path; empty for a frame without image
  std::string_view Sound;  // sound file path; empty for a frame without sound
  std::string_view Text;   // may span several lines
};

// Owns its items and one copy of the content, which their fields view. The
// content is parsed once, by the constructor; the bytes it was given need to
// stay valid during construction only. Not copyable (the copy's items would
// view this one's bytes); a move keeps the items' views valid.
class TMMSFrame {
 public:
  explicit TMMSFrame(std::string_view content);

  // Appends a new empty item and returns it; earlier items stay where they are.
  TMMSFrameItem& Add();
  const TMMSFrameItem& Items(std::size_t index) const { return ItemList.at(index); }
  TMMSFrameItem& Items(std::size_t index) { return ItemList.at(index); }
  std::size_t Count() const { return ItemList.size(); }

 private:
  void Parse(std::string_view content);
  void ParseBody(std::string_view body, char* slot);
  // The content's bytes in one allocation instead of one string per field: a
  // content of many frames would otherwise make thousands of small
  // allocations per parse, which the allocator hands back to the system and
  // takes fresh pages for on the next parse.
  std::unique_ptr<char[]> Bytes;
  // Items in blocks of several, not one allocation each: a content of many
  // frames would otherwise cost an allocation and a free per frame.
  std::deque<TMMSFrameItem> ItemList;
};

class TSmsMgr {
 public:
  TSmsMgr() = delete;
  // A new, already parsed frame collection of the content's bytes (GBK, as stored).
  static std::unique_ptr<TMMSFrame> CreateMMSFrame(std::string_view content);
};

}  // namespace mmszolt

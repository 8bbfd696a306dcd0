#include "common/frames.h"

#include <cstring>

namespace mmszolt {
namespace {

// Single CRs, no LF: a separator written with CR LF is not a separator.
constexpr std::string_view Separator = "\r$framesep$\r";
constexpr std::string_view ValueEnd = "$\r";
constexpr std::string_view ImageMarker = "$frameimage:";
constexpr std::string_view SoundMarker = "$framesound:";

constexpr std::size_t None = std::string_view::npos;

// A marker's value in the body: its first occurrence wins. Returns the value and
// sets valueEnd to the position of the closing "$" CR, or None when the marker
// is missing or its value is not closed (the value is then empty).
std::string_view MarkerValue(std::string_view body, std::string_view marker, std::size_t& markerEnd,
                             std::size_t& valueEnd) {
  markerEnd = None;
  valueEnd = None;
  const std::size_t at = body.find(marker);
  if (at == None) return {};
  markerEnd = at + marker.size();
  valueEnd = body.find(ValueEnd, markerEnd);
  if (valueEnd == None) return {};
  return body.substr(markerEnd, valueEnd - markerEnd);
}

}  // namespace

TMMSFrame::TMMSFrame(std::string_view content) { Parse(content); }

TMMSFrameItem& TMMSFrame::Add() { return ItemList.emplace_back(); }

// Walks positions over the one buffer: each frame body is a view between two
// separators, so the whole parse is linear in the content's size. The items
// view the same positions in the owned copy.
void TMMSFrame::Parse(std::string_view content) {
  std::size_t separator = content.find(Separator);  // text before it is ignored
  if (separator == None) return;
  Bytes = std::make_unique_for_overwrite<char[]>(content.size());
  std::memcpy(Bytes.get(), content.data(), content.size());
  while (separator != None) {
    const std::size_t bodyStart = separator + Separator.size();
    separator = content.find(Separator, bodyStart);
    const std::size_t bodyEnd = separator == None ? content.size() : separator;
    ParseBody(content.substr(bodyStart, bodyEnd - bodyStart), Bytes.get() + bodyStart);
  }
}

// The text is what follows the closed sound value. Bodies that do not carry
// both markers with closed values are the platform's fault, but a person still
// expects to see the words they typed, so nothing that could be text is lost:
// - no sound marker: the text is the body without the image marker and its
//   closed value (so, in the usual layout, what follows the image value), or
//   the whole body when there is no closed image value;
// - a sound value without its closing "$" CR: the sound is empty and the text
//   is everything after the sound marker.
// slot is the body's place in the owned copy, holding the same bytes: the
// item's fields view it.
void TMMSFrame::ParseBody(std::string_view body, char* slot) {
  std::size_t imageMarkerEnd, imageEnd, soundMarkerEnd, soundEnd;
  const std::string_view imageValue = MarkerValue(body, ImageMarker, imageMarkerEnd, imageEnd);
  const std::string_view soundValue = MarkerValue(body, SoundMarker, soundMarkerEnd, soundEnd);
  const auto owned = [&](std::string_view part) {
    return part.empty() ? std::string_view() : std::string_view(slot + (part.data() - body.data()), part.size());
  };

  std::string_view image = owned(imageValue);
  const std::string_view sound = owned(soundValue);
  std::string_view text;
  if (soundEnd != None) {
    text = owned(body.substr(soundEnd + ValueEnd.size()));
  } else if (soundMarkerEnd != None) {
    text = owned(body.substr(soundMarkerEnd));
  } else if (imageEnd != None) {
    const std::size_t imageMarker = imageMarkerEnd - ImageMarker.size();
    const std::string_view before = body.substr(0, imageMarker);
    const std::string_view after = body.substr(imageEnd + ValueEnd.size());
    if (before.empty() || after.empty()) {
      text = owned(before.empty() ? after : before);
    } else {
      // A text in two pieces around the image markup: the slot is rewritten
      // as the image value and then the joined text, which together are
      // shorter than the body by the markup; read from the caller's bytes.
      char* out = slot;
      std::memcpy(out, imageValue.data(), imageValue.size());
      image = std::string_view(out, imageValue.size());
      out += imageValue.size();
      std::memcpy(out, before.data(), before.size());
      std::memcpy(out + before.size(), after.data(), after.size());
      text = std::string_view(out, before.size() + after.size());
    }
  } else {
    text = owned(body);
  }

  if (image.empty() && sound.empty() && text.empty()) return;
  TMMSFrameItem& item = Add();
  item.Image = image;
  item.Sound = sound;
  item.Text = text;
}

std::unique_ptr<TMMSFrame> TSmsMgr::CreateMMSFrame(std::string_view content) {
  return std::make_unique<TMMSFrame>(content);
}

}  // namespace mmszolt

/*
 * Checks how TSmsMgr::CreateMMSFrame cuts a message body into frames of image, sound and text, and
 * that the resulting TMMSFrame holds its own bytes. One table of named cases goes through two
 * parameterised tests: the first compares the parsed frames, the second spoils the input and moves
 * the model before it compares. Both copy the items into TExpected values first. The tests at the
 * end cover appending, the index check and a very large body.
 */
#include "common/frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/frames.h"

namespace mmszolt {
namespace {

using test::Frame;
const std::string& Sep = test::FrameSep;

// Holds strings of its own, whereas the items only view the model's bytes; a result can so outlive
// the model it came from.
struct TExpected {
  std::string Image, Sound, Text;
  bool operator==(const TExpected&) const = default;
};

std::vector<TExpected> Items(const TMMSFrame& frames) {
  std::vector<TExpected> out;
  for (std::size_t i = 0; i < frames.Count(); ++i) {
    const TMMSFrameItem& item = frames.Items(i);
    out.push_back({std::string(item.Image), std::string(item.Sound), std::string(item.Text)});
  }
  return out;
}

// The model is a temporary that lives until the end of this expression, and Items has copied its
// texts by then.
std::vector<TExpected> Parse(const std::string& content) { return Items(*TSmsMgr::CreateMMSFrame(content)); }

// GoogleTest finds this operator through the namespace of TExpected and uses it in failure
// messages. PrintToString shows a CR or LF as an escape, which matters with these markers.
std::ostream& operator<<(std::ostream& os, const TExpected& e) {
  return os << "{" << testing::PrintToString(e.Image) << ", " << testing::PrintToString(e.Sound) << ", "
            << testing::PrintToString(e.Text) << "}";
}

// Name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct TCase {
  const char* Name;
  std::string Content;
  std::vector<TExpected> Frames;
};

class FrameParse : public testing::TestWithParam<TCase> {};

TEST_P(FrameParse, GivesTheFrames) { EXPECT_EQ(Parse(GetParam().Content), GetParam().Frames); }

// The items view the frame model's own bytes: the caller's may go away right
// after the parse, and a moved model keeps its items.
TEST_P(FrameParse, ItemsOutliveTheCallersBytes) {
  std::unique_ptr<TMMSFrame> frames;
  {
    std::string content = GetParam().Content;
    frames = TSmsMgr::CreateMMSFrame(content);
    // Same length, so the bytes are overwritten before they are freed. A view into them would then
    // show # characters instead of depending on what freed memory holds.
    content.assign(content.size(), '#');
  }
  const TMMSFrame moved(std::move(*frames));
  // With the source gone, an item that still pointed into it would be left dangling. A short
  // std::string keeps its characters inside the object, so they change address in a move.
  frames.reset();
  EXPECT_EQ(Items(moved), GetParam().Frames);
}

// A value is closed by a dollar sign and a CR. Text before the first separator is ignored, and a
// frame with nothing in it is dropped. The text begins after a closed sound marker; without one, a
// closed image marker is cut out of the text around it. An unclosed image marker stays in the text
// whole, while an unclosed sound marker leaves only its value there.
const TCase Cases[] = {
    {"Empty", "", {}},
    {"NoSeparator", "$frameimage:a.jpg$\r$framesound:$\rHello", {}},
    {"CrLfSeparatorIsNone", "\r\n$framesep$\r\n$frameimage:a.jpg$\r$framesound:$\rHello", {}},
    {"UsualFrame", Frame("a.jpg", "", "Hello"), {{"a.jpg", "", "Hello"}}},
    {"TextBeforeFirstSeparatorIgnored", "ignored" + Frame("a.jpg", "", "Hi"), {{"a.jpg", "", "Hi"}}},
    {"TwoSeparatorsInARow", Sep + Frame("", "", "A"), {{"", "", "A"}}},
    {"EmptyFrameClosesUp",
     Frame("a.gif", "", "A") + Frame("", "", "") + Frame("", "", "C"),
     {{"a.gif", "", "A"}, {"", "", "C"}}},
    {"SoundOnly", Frame("", "b.amr", ""), {{"", "b.amr", ""}}},
    {"AllThree", Frame("/m/1.jpg", "/m/1.mid", "x"), {{"/m/1.jpg", "/m/1.mid", "x"}}},
    {"TextKeepsLineBreaksAndDollars",
     Frame("", "", "l1\r\nl2\rl3\n$ 5$\r end") + Frame("", "", "B"),
     {{"", "", "l1\r\nl2\rl3\n$ 5$\r end"}, {"", "", "B"}}},
    {"DurationAndPositionBeforeSound",
     Sep + "$frameimage:a.gif$\r$framedur:5000$\r$frametextposition:1$\r$framesound:s.wav$\rT",
     {{"a.gif", "s.wav", "T"}}},
    {"MarkersAfterSoundAreText",
     Frame("", "", "A$framedur:1$\r$frameimage:z.jpg$\r"),
     {{"", "", "A$framedur:1$\r$frameimage:z.jpg$\r"}}},
    {"SoundBeforeImage",
     Sep + "$framesound:s.amr$\rT$frameimage:i.png$\r",
     {{"i.png", "s.amr", "T$frameimage:i.png$\r"}}},
    {"GbkBytes",
     Frame("/\xB2\xCA\xD0\xC5/\xCD\xBC.jpg", "", "\xC4\xE3\xBA\xC3"),
     {{"/\xB2\xCA\xD0\xC5/\xCD\xBC.jpg", "", "\xC4\xE3\xBA\xC3"}}},
    {"LoneTrailingSeparator", Frame("a.jpg", "", "A") + Sep, {{"a.jpg", "", "A"}}},
    // Bodies without both closed markers: no text is lost.
    {"NoSoundMarker", Sep + "$frameimage:a.jpg$\rHello", {{"a.jpg", "", "Hello"}}},
    {"NoSoundMarkerImageAfterText", Sep + "Hello $frameimage:a.jpg$\rworld", {{"a.jpg", "", "Hello world"}}},
    {"TextAroundImageThenFrame",
     Sep + "Hello $frameimage:a.jpg$\rworld" + Frame("b.jpg", "", "B"),
     {{"a.jpg", "", "Hello world"}, {"b.jpg", "", "B"}}},
    {"NoImageMarker", Sep + "$framesound:s.amr$\rHello", {{"", "s.amr", "Hello"}}},
    {"NoMarkers", Sep + "Just text", {{"", "", "Just text"}}},
    {"ImageValueNotClosed", Sep + "$frameimage:a.jpg", {{"", "", "$frameimage:a.jpg"}}},
    {"SoundValueNotClosed", Sep + "$frameimage:a.jpg$\r$framesound:b.amr\rHello", {{"a.jpg", "", "b.amr\rHello"}}},
    {"SoundValueEndCutBySeparator",
     Sep + "$frameimage:$\r$framesound:b.amr$" + Frame("", "", "N"),
     {{"", "", "b.amr$"}, {"", "", "N"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameParse, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

TEST(FrameModel, AddAppendsEmptyItems) {
  TMMSFrame frames(Frame("a.jpg", "", "A"));
  TMMSFrameItem& added = frames.Add();
  EXPECT_EQ(frames.Count(), 2u);
  // Add returns the new last item itself and not a copy, so a caller can fill it through the
  // reference.
  EXPECT_EQ(&frames.Items(1), &added);
  EXPECT_TRUE(added.Image.empty() && added.Sound.empty() && added.Text.empty());
  EXPECT_THROW(frames.Items(2), std::out_of_range);
}

// Many frames in one big content: a parse that copied the rest of the content
// for each frame would not finish within the test's time limit.
TEST(FrameModel, ManyFramesInOneContent) {
  constexpr int Count = 100000;
  std::string content;
  for (int i = 0; i < Count; ++i) content += Frame(std::to_string(i) + ".jpg", "", "text");
  const auto frames = TSmsMgr::CreateMMSFrame(content);
  // Must hold before the last item is read, since an index past the end throws. The number in the
  // image name ties the last frame to its place.
  ASSERT_EQ(frames->Count(), static_cast<std::size_t>(Count));
  EXPECT_EQ(frames->Items(Count - 1).Image, std::to_string(Count - 1) + ".jpg");
  EXPECT_EQ(frames->Items(Count - 1).Text, "text");
}

}  // namespace
}  // namespace mmszolt

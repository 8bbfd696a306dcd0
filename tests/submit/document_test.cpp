/*
 * Checks the text of the content document and of its stored form, without a database or files. The
 * entry functions turn an image, a sound or a text into a short string, BuildContentDocument turns
 * a list of those strings into the document, and StoredForm then gives its line breaks one form.
 * Whole documents are compared by joining Head, the frames, Tail and the parts, so a change of a
 * single character in the layout shows up here.
 */
#include "send/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mmszolt::send {
namespace {

// Expected documents are written with LF; every line break of a document is CR LF.
std::string CrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The serial 123456789 is part of this text, so a test that compares against Head has to build its
// document with that same serial. The SMIL markup is escaped because it travels as the text of one
// XML element.
const std::string Head = CrLf(R"(<MMSContent>
<SerialNo>123456789</SerialNo>
<SmilContent>&lt;?xml version=&quot;1.0&quot; encoding=&quot;utf-8&quot;?&gt;
&lt;!DOCTYPE smil PUBLIC &quot;-//W3C//DTD SMIL 2.0//EN&quot; &quot;http://www.w3.org/2001/SMIL20/SMIL20.dtd&quot;&gt;
&lt;smil  xmlns=&quot;http://www.w3.org/2001/SMIL20/Language&quot;&gt;
&lt;head&gt;
&lt;layout&gt;
&lt;region id=&quot;text_region&quot; top=&quot;128&quot; /&gt;
&lt;region id=&quot;pic_region&quot; top=&quot;0&quot; /&gt;
&lt;/layout&gt;
&lt;/head&gt;
&lt;body&gt;
)");

const std::string Tail = CrLf(R"(&lt;/body&gt;
&lt;/smil&gt;</SmilContent>
)");

TEST(ContentDocument, OneFrameWithImageSoundAndText) {
  // An entry reads frame, kind, then the rest: kind 1 is an image, 2 a sound and 0 a text. A
  // file's entry keeps its blob serial and extension but not its path, while a text's entry holds
  // the text itself.
  const std::vector<std::string> entries = {ImageEntry(0, 501, "/mms/a.jpg"), SoundEntry(0, 502, "/mms/b.amr"),
                                            TextEntry(0, "Hello")};
  EXPECT_EQ(entries, (std::vector<std::string>{"0-1-501-.jpg", "0-2-502-.amr", "0-0-Hello"}));
  const std::string expected = Head + CrLf(R"(&lt;par dur=&quot;10s&quot;&gt;
&lt;img src=&quot;01.jpg&quot; region=&quot;pic_region&quot;/&gt;
&lt;audio src=&quot;02.amr&quot;/&gt;
&lt;text src=&quot;03.txt&quot; region=&quot;text_region&quot;/&gt;
&lt;/par&gt;
)") + Tail + CrLf(R"(<SubContent>
<ContentID>01</ContentID>
<ContentType>jpg</ContentType>
<Content></Content>
<BlobID>501</BlobID>
</SubContent>
<SubContent>
<ContentID>02</ContentID>
<ContentType>amr</ContentType>
<Content></Content>
<BlobID>502</BlobID>
</SubContent>
<SubContent>
<ContentID>03</ContentID>
<ContentType>txt</ContentType>
<Content>Hello</Content>
<BlobID>0</BlobID>
</SubContent>
</MMSContent>)");
  EXPECT_EQ(BuildContentDocument("123456789", entries), expected);
}

TEST(ContentDocument, TwoFramesWithTexts) {
  // The dash in "x-y" belongs to the text, so only the first two dashes of a text entry may
  // separate its fields.
  const std::vector<std::string> entries = {TextEntry(0, "a<b>c & \"d\" 'e'"), SoundEntry(1, 9, "s.mid"),
                                            TextEntry(1, "x-y\r\nz")};
  // Part numbers run on across frames: the second frame starts at 02, not at 01. In a text part
  // only the angle brackets are escaped; the ampersand and the quotes stay as they are.
  const std::string expected = Head + CrLf(R"(&lt;par dur=&quot;10s&quot;&gt;
&lt;text src=&quot;01.txt&quot; region=&quot;text_region&quot;/&gt;
&lt;/par&gt;
&lt;par dur=&quot;10s&quot;&gt;
&lt;audio src=&quot;02.mid&quot;/&gt;
&lt;text src=&quot;03.txt&quot; region=&quot;text_region&quot;/&gt;
&lt;/par&gt;
)") + Tail + CrLf(R"(<SubContent>
<ContentID>01</ContentID>
<ContentType>txt</ContentType>
<Content>a&lt;b&gt;c & "d" 'e'</Content>
<BlobID>0</BlobID>
</SubContent>
<SubContent>
<ContentID>02</ContentID>
<ContentType>mid</ContentType>
<Content></Content>
<BlobID>9</BlobID>
</SubContent>
<SubContent>
<ContentID>03</ContentID>
<ContentType>txt</ContentType>
<Content>x-y
z</Content>
<BlobID>0</BlobID>
</SubContent>
</MMSContent>)");
  EXPECT_EQ(BuildContentDocument("123456789", entries), expected);
}

TEST(ContentDocument, EmptyAttachmentList) {
  EXPECT_EQ(BuildContentDocument("123456789", {}), Head + Tail + "</MMSContent>");
}

// Parts count from 1 and are padded to two digits, so the first is 01 and the hundredth, 100, is
// not cut.
TEST(ContentDocument, NumbersHaveAtLeastTwoDigits) {
  std::vector<std::string> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(TextEntry(i, "t"));
  const std::string doc = BuildContentDocument("1", entries);
  for (const char* piece :
       {"src=&quot;01.txt&quot;", "src=&quot;09.txt&quot;", "src=&quot;10.txt&quot;", "src=&quot;100.txt&quot;",
        "<ContentID>01</ContentID>", "<ContentID>10</ContentID>", "<ContentID>100</ContentID>"}) {
    EXPECT_NE(doc.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(doc.find("src=&quot;1.txt"), std::string::npos);
}

// With no extension the dot after the number still stands, giving the name "01." and an empty
// content type.
TEST(ContentDocument, ImageWithoutExtension) {
  const std::string entry = ImageEntry(0, 77, "/mms/picture");
  EXPECT_EQ(entry, "0-1-77-");
  const std::string doc = BuildContentDocument("5", {entry});
  EXPECT_NE(doc.find("&lt;img src=&quot;01.&quot; region=&quot;pic_region&quot;/&gt;\r\n"), std::string::npos);
  EXPECT_NE(doc.find("<ContentType></ContentType>\r\n<Content></Content>\r\n<BlobID>77</BlobID>"), std::string::npos);
}

// The extension keeps its dot and its case. A dot in a directory name does not count, so
// "/m.d/picture" has none, while "a." has the dot alone.
TEST(ContentDocument, FileExtensions) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg", ".jpg"},
      {"/m/a.b.GIF", ".GIF"},
      {"/m.d/picture", ""},
      {"picture", ""},
      {"a.", "."},
      {"", ""},
      {"/\xB2\xCA\xD0\xC5/\xCD\xBC\xC6\xAC.jpg", ".jpg"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(FileExtension(path), ext) << path;
}

// Entries that the submission never makes still give a document.
TEST(ContentDocument, MalformedEntriesDoNotThrow) {
  const std::vector<std::string> entries = {"", "-", "x", "0-", "0-1", "0-1-", "0-1-5", "0-2-5-", "0-0", "0-9-1-.a"};
  const std::string doc = BuildContentDocument("1", entries);
  // The closing tag is 13 characters long, so finding it at size minus 13 means that the document
  // ends with it.
  EXPECT_EQ(doc.rfind("</MMSContent>"), doc.size() - 13);
}

// CR LF counts as one break, but LF CR counts as two, so "a\n\rb" gets an empty line in between. A
// last line without a break gains one, a text that already ends in a break gains none, and an
// empty text stays empty.
TEST(StoredForm, SplitsAtEveryKindOfLineBreak) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"a", "a\r\n"},   {"a\r\nb", "a\r\nb\r\n"},     {"a\rb\nc", "a\r\nb\r\nc\r\n"},
      {"a\r\n", "a\r\n"}, {"\r\n", "\r\n"}, {"a\n\rb", "a\r\n\r\nb\r\n"}, {"a\r\r\nb\n\n", "a\r\n\r\nb\r\n\r\n"},
  };
  for (const auto& [text, stored] : cases) EXPECT_EQ(StoredForm(text), stored) << testing::PrintToString(text);
}

TEST(StoredForm, EveryLineEndsWithCrLf) {
  const std::string doc = BuildContentDocument("42", {TextEntry(0, "one\ntwo\rthree\r\nfour")});
  const std::string stored = StoredForm(doc);
  // The 15 characters are the 13 of the closing tag and the CR LF that StoredForm adds after it.
  EXPECT_EQ(stored.substr(stored.size() - 15), "</MMSContent>\r\n");
  EXPECT_NE(stored.find("<Content>one\r\ntwo\r\nthree\r\nfour</Content>\r\n"), std::string::npos);
  // Nothing but the text part's line breaks changed.
  std::string expected = doc + "\r\n";
  // The 13 characters replaced are the three words with their LF and CR. The break before "four"
  // is CR LF already and stays out of the replacement.
  expected.replace(expected.find("one\ntwo\rthree"), 13, "one\r\ntwo\r\nthree");
  EXPECT_EQ(stored, expected);
}

}  // namespace
}  // namespace mmszolt::send

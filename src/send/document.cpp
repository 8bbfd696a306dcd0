#include "send/document.h"

#include <string>

namespace mmszolt::send {
namespace {

// The layout is carried as text inside SmilContent, so its own markup is written with entities.
// The region ids here are the names that text and picture parts refer to in the layout body.
constexpr std::string_view SmilHead =
    "<SmilContent>&lt;?xml version=&quot;1.0&quot; encoding=&quot;utf-8&quot;?&gt;\r\n"
    "&lt;!DOCTYPE smil PUBLIC &quot;-//W3C//DTD SMIL 2.0//EN&quot; "
    "&quot;http://www.w3.org/2001/SMIL20/SMIL20.dtd&quot;&gt;\r\n"
    "&lt;smil  xmlns=&quot;http://www.w3.org/2001/SMIL20/Language&quot;&gt;\r\n"
    "&lt;head&gt;\r\n"
    "&lt;layout&gt;\r\n"
    "&lt;region id=&quot;text_region&quot; top=&quot;128&quot; /&gt;\r\n"
    "&lt;region id=&quot;pic_region&quot; top=&quot;0&quot; /&gt;\r\n"
    "&lt;/layout&gt;\r\n"
    "&lt;/head&gt;\r\n"
    "&lt;body&gt;\r\n";

constexpr std::string_view SmilTail = "&lt;/body&gt;\r\n&lt;/smil&gt;</SmilContent>\r\n";

std::string Entry(int frameIndex, std::string_view kind, std::int64_t blobSerial, std::string_view path) {
  std::string entry = std::to_string(frameIndex);
  entry += '-';
  entry += kind;
  entry += '-';
  entry += std::to_string(blobSerial);
  entry += '-';
  entry += FileExtension(path);
  return entry;
}

bool Escaped(char c) { return c == '<' || c == '>'; }

std::size_t EscapedSize(std::string_view text) {
  std::size_t size = text.size();
  // One byte becomes the four of "&lt;" or "&gt;", hence 3 more: "a<b" counts as 6. Keep this in
  // step with AppendEscaped, since the document's buffer is sized from it.
  for (const char c : text) size += Escaped(c) ? 3 : 0;
  return size;
}

// Only < and > are escaped, in that order; everything else, & included, is
// copied as it is, in runs.
void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!Escaped(text[i])) continue;
    out.append(text.substr(run, i - run));
    out += text[i] == '<' ? "&lt;" : "&gt;";
    run = i + 1;
  }
  out.append(text.substr(run));
}

// What the builder derives from one entry; Text is the raw text of a text
// part, escaped as it is written.
struct TPart {
  // The views point into the parsed entry, or at literals for a text part, so a part must not
  // outlive its entry.
  std::string_view FrameKey;
  char Kind = 0;
  std::string_view Text;
  std::string_view BlobID;
  std::string_view Type;
};

// Entries that do not have the "<frame>-<kind>-" shape (the submission never
// makes such) still give a part: missing pieces are empty.
TPart ParsePart(std::string_view entry) {
  TPart part;
  const std::size_t dash = entry.find('-');
  part.FrameKey = entry.substr(0, dash);
  if (dash == std::string_view::npos) return part;
  if (dash + 1 < entry.size()) part.Kind = entry[dash + 1];
  // The check keeps substr from throwing on a short entry: "0-1" has its dash at 1, and 4 exceeds
  // its length of 3, so the rest is empty.
  const std::string_view rest = dash + 3 <= entry.size() ? entry.substr(dash + 3) : std::string_view{};
  if (part.Kind == '0') {
    // A text part has no blob or extension of its own, so both get fixed values. Its text is
    // everything after the second dash, further dashes included.
    part.Text = rest;
    part.BlobID = "0";
    part.Type = "txt";
    return part;
  }
  const std::size_t split = rest.find('-');
  part.BlobID = rest.substr(0, split);
  // Skips the dash and the extension's dot: "57-.jpg" splits at 2 and gives blob ID "57" and type
  // "jpg". With no extension, "57-" is too short and the type stays empty.
  if (split != std::string_view::npos && split + 2 <= rest.size()) part.Type = rest.substr(split + 2);
  return part;
}

// The two-digit (or longer) content number of the n-th part.
std::string ContentID(std::size_t number) {
  std::string id = number < 10 ? "0" : "";
  id += std::to_string(number);
  return id;
}

constexpr std::string_view DocumentHead = "<MMSContent>\r\n<SerialNo>";
constexpr std::string_view SerialTail = "</SerialNo>\r\n";
constexpr std::string_view DocumentTail = "</MMSContent>";

// A part's sub-content element, without its closing tag: the literal pieces
// around the part's ID, type, content and blob ID.
constexpr std::string_view SubOpen = "<SubContent>\r\n<ContentID>";
constexpr std::string_view AfterID = "</ContentID>\r\n<ContentType>";
constexpr std::string_view AfterType = "</ContentType>\r\n<Content>";
constexpr std::string_view AfterContent = "</Content>\r\n<BlobID>";
constexpr std::string_view AfterBlobID = "</BlobID>\r\n";
constexpr std::string_view SubClose = "</SubContent>\r\n";

// Must add up the same pieces that AppendSubContent writes; the closing tag is counted by the
// caller.
std::size_t SubContentSize(const TPart& part, std::string_view id) {
  return SubOpen.size() + id.size() + AfterID.size() + part.Type.size() + AfterType.size() + EscapedSize(part.Text) +
         AfterContent.size() + part.BlobID.size() + AfterBlobID.size();
}

void AppendSubContent(std::string& out, const TPart& part, std::string_view id) {
  out += SubOpen;
  out += id;
  out += AfterID;
  out += part.Type;
  out += AfterType;
  AppendEscaped(out, part.Text);
  out += AfterContent;
  out += part.BlobID;
  out += AfterBlobID;
}

}  // namespace

// Searching for the slash as well keeps a dot in a folder name from counting: "a.b/c" gives
// nothing, "a.b/c.jpg" gives ".jpg".
std::string FileExtension(std::string_view path) {
  // Neither '.' nor '/' can be a byte of a GBK double-byte character.
  const std::size_t dot = path.find_last_of("./");
  if (dot == std::string_view::npos || path[dot] != '.') return {};
  return std::string(path.substr(dot));
}

std::string ImageEntry(int frameIndex, std::int64_t blobSerial, std::string_view imagePath) {
  return Entry(frameIndex, "1", blobSerial, imagePath);
}

std::string SoundEntry(int frameIndex, std::int64_t blobSerial, std::string_view soundPath) {
  return Entry(frameIndex, "2", blobSerial, soundPath);
}

std::string TextEntry(int frameIndex, std::string_view text) {
  std::string entry = std::to_string(frameIndex);
  entry += "-0-";
  entry += text;
  return entry;
}

// Two passes over the entries: the first writes the slide layout (small) and
// sizes the whole document, the second writes each part's content straight
// into the one buffer, so a large text is copied once.
std::string BuildContentDocument(std::string_view sendSerial, const std::vector<std::string>& attachments) {
  std::string body;
  std::size_t partsSize = 0;
  // A view into the previous entry, valid across iterations because the list is not changed here.
  std::string_view previousKey;
  std::size_t number = 0;
  for (const std::string& entry : attachments) {
    ++number;
    const TPart part = ParsePart(entry);
    const std::string id = ContentID(number);

    // A slide is a run of neighbouring entries with the same frame key: keys 0, 0, 1 give two
    // slides. Entries of one frame must therefore be adjacent, or the frame is opened again as
    // another slide.
    if (part.FrameKey != previousKey) {
      if (!previousKey.empty()) body += "&lt;/par&gt;\r\n";
      body += "&lt;par dur=&quot;10s&quot;&gt;\r\n";
    }
    const bool text = part.Kind == '0';
    const bool audio = !text && part.Kind != '1';
    body += "&lt;";
    body += text ? "text" : audio ? "audio" : "img";
    body += " src=&quot;";
    // Number and type form the name the layout uses, such as "01.jpg"; the second pass gives the
    // same part the same number as its ContentID.
    body += id;
    body += ".";
    body += part.Type;
    body += "&quot;";
    if (part.Kind != '2') {
      body += " region=&quot;";
      body += text ? "text" : audio ? "audio" : "pic";
      body += "_region&quot;";
    }
    body += "/&gt;\r\n";

    // Follows the condition under which the second pass writes a closing tag, so that the reserved
    // size matches.
    if (!previousKey.empty()) partsSize += SubClose.size();
    partsSize += SubContentSize(part, id);
    previousKey = part.FrameKey;
  }
  if (!attachments.empty()) {
    body += "&lt;/par&gt;\r\n";
    partsSize += SubClose.size();
  }

  std::string document;
  document.reserve(DocumentHead.size() + sendSerial.size() + SerialTail.size() + SmilHead.size() + body.size() +
                   SmilTail.size() + partsSize + DocumentTail.size());
  document += DocumentHead;
  document += sendSerial;
  document += SerialTail;
  document += SmilHead;
  document += body;
  document += SmilTail;
  // Both are reset so that the second pass numbers and closes the parts exactly as the first one
  // counted them.
  previousKey = {};
  number = 0;
  for (const std::string& entry : attachments) {
    const TPart part = ParsePart(entry);
    // Each element is closed when the next begins, and the last one after the loop.
    if (!previousKey.empty()) document += SubClose;
    AppendSubContent(document, part, ContentID(++number));
    previousKey = part.FrameKey;
  }
  if (!attachments.empty()) document += SubClose;
  document += DocumentTail;
  return document;
}

std::string StoredForm(std::string_view text) {
  std::string stream;
  stream.reserve(text.size() + text.size() / 16 + 2);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    stream.append(text.substr(start, end - start));
    stream += "\r\n";
    if (end == text.size()) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return stream;
}

}  // namespace mmszolt::send

#include "send/document.h"

#include "mmszolt/format.h"

namespace mmszolt::send {
namespace {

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
  std::string entry = Format("%d-%s-%lld-", frameIndex, std::string(kind).c_str(), static_cast<long long>(blobSerial));
  entry += FileExtension(path);
  return entry;
}

// Only < and > are escaped, in that order; everything else, & included, is
// copied as it is.
std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// What the builder derives from one entry.
struct TPart {
  std::string_view FrameKey;
  char Kind = 0;
  std::string Content;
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
  const std::string_view rest = dash + 3 <= entry.size() ? entry.substr(dash + 3) : std::string_view{};
  if (part.Kind == '0') {
    part.Content = EscapeText(rest);
    part.BlobID = "0";
    part.Type = "txt";
    return part;
  }
  const std::size_t split = rest.find('-');
  part.BlobID = rest.substr(0, split);
  if (split != std::string_view::npos && split + 2 <= rest.size()) part.Type = rest.substr(split + 2);
  return part;
}

}  // namespace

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
  std::string entry = Format("%d-0-", frameIndex);
  entry += text;
  return entry;
}

std::string BuildContentDocument(std::string_view sendSerial, const std::vector<std::string>& attachments) {
  std::string body;
  std::string parts;
  std::string_view previousKey;
  std::size_t number = 0;
  for (const std::string& entry : attachments) {
    ++number;
    const TPart part = ParsePart(entry);
    const std::string id = Format("%.2d", static_cast<int>(number));
    const std::string source = id + "." + std::string(part.Type);

    if (part.FrameKey != previousKey) {
      if (!previousKey.empty()) body += "&lt;/par&gt;\r\n";
      body += "&lt;par dur=&quot;10s&quot;&gt;\r\n";
    }
    const bool text = part.Kind == '0';
    const bool audio = !text && part.Kind != '1';
    body += "&lt;";
    body += text ? "text" : audio ? "audio" : "img";
    body += " src=&quot;" + source + "&quot;";
    if (part.Kind != '2') {
      body += " region=&quot;";
      body += text ? "text" : audio ? "audio" : "pic";
      body += "_region&quot;";
    }
    body += "/&gt;\r\n";

    if (!previousKey.empty()) parts += "</SubContent>\r\n";
    parts += "<SubContent>\r\n";
    parts += "<ContentID>" + id + "</ContentID>\r\n";
    parts += "<ContentType>" + std::string(part.Type) + "</ContentType>\r\n";
    parts += "<Content>" + part.Content + "</Content>\r\n";
    parts += "<BlobID>" + std::string(part.BlobID) + "</BlobID>\r\n";
    previousKey = part.FrameKey;
  }
  if (!attachments.empty()) {
    body += "&lt;/par&gt;\r\n";
    parts += "</SubContent>\r\n";
  }

  std::string document = "<MMSContent>\r\n<SerialNo>";
  document += sendSerial;
  document += "</SerialNo>\r\n";
  document += SmilHead;
  document += body;
  document += SmilTail;
  document += parts;
  document += "</MMSContent>";
  return document;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string stream;
  for (const std::string& line : lines) {
    stream += line;
    stream += "\r\n";
  }
  return stream;
}

}  // namespace mmszolt::send

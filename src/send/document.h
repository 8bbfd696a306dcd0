// The MMS content document that the gateway keeps in SM_MMS_List.LargeContent:
// the message's serial, its slide layout as escaped SMIL 2.0, and one
// sub-content element per part. Pure text work on GBK bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mmszolt::send {

// Attachment list entries, "<frame>-<kind>-...": kind 1 image, 2 sound, 0 text.
std::string ImageEntry(int frameIndex, std::int64_t blobSerial, std::string_view imagePath);
std::string SoundEntry(int frameIndex, std::int64_t blobSerial, std::string_view soundPath);
std::string TextEntry(int frameIndex, std::string_view text);

// The file name's extension with its leading dot; empty when the name has none.
std::string FileExtension(std::string_view path);

// The document for a send serial (decimal text) and an attachment list. Never
// throws for any entry text.
std::string BuildContentDocument(std::string_view sendSerial, const std::vector<std::string>& attachments);

// The stored form: the document's lines, split at each CR LF, lone CR or
// lone LF, each followed by CR LF, the last one included (a line break at
// the very end starts no further line).
std::string StoredForm(std::string_view text);

}  // namespace mmszolt::send

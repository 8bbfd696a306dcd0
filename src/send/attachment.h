// Reading an attachment's file: the one place where the send path opens a
// picture or sound named by a message.
#pragma once

#include <cstdint>
#include <string>

namespace mmszolt::send {

// The whole file's bytes; path is GBK, found as FileSystemPath finds it. Throws std::runtime_error, naming the file,
// for a file that is missing or unreadable, is not a regular file (a directory, a FIFO, a device) or holds more than
// `limit` bytes. It never blocks on what the path names and never reads more than `limit` + 1 bytes.
std::string ReadAttachmentFile(const std::string& path, std::uint64_t limit);

}  // namespace mmszolt::send

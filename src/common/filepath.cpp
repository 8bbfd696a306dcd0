#include "common/filepath.h"

#include <optional>

#include "platform/platform.h"

namespace mmszolt {

namespace {

// The folder part of a path ("." for a bare name).
std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::PathSeparator == '/' ? "/" : "/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

const std::string& FileSystemCodeset() { return platform::FileSystemCodeset(); }

std::string FileSystemPath(const std::string& gbkPath) {
  if (IsAscii(gbkPath)) return gbkPath;
  const std::optional<std::string> converted = platform::GbkToFileSystem(gbkPath);
  if (!converted || *converted == gbkPath) return gbkPath;
  if (platform::Exists(*converted)) return *converted;
  if (platform::Exists(gbkPath)) return gbkPath;
  // A file yet to be made goes where its folder is.
  if (!platform::Exists(Folder(*converted)) && platform::Exists(Folder(gbkPath))) return gbkPath;
  return *converted;
}

}  // namespace mmszolt

// File names as the file system spells them. The system's texts, file names
// among them (attachment paths in the frame markup, a SQLite Data Source, the
// log folder), are GBK bytes; a POSIX file system names files in the encoding
// of the environment's locale (UTF-8 here), Windows in UTF-16, which the
// platform layer takes as UTF-8. Every place that opens or creates a file by a
// name that came as text goes through FileSystemPath.
#pragma once

#include <string>

namespace mmszolt {

// The name to open for a GBK path (a native path, see platform/platform.h): the
// path converted to the locale's encoding (glibc iconv), on Windows from code
// page 936 to UTF-8. Where that names no existing file but the raw bytes do (a file
// copied from a GBK system keeps its old bytes), the raw bytes; for a name that
// exists in neither spelling, the one whose folder exists (the converted one
// when both or neither do). Bytes that are no GBK text, and paths of ASCII
// only, are taken as they are.
std::string FileSystemPath(const std::string& gbkPath);

// The encoding FileSystemPath converts to: the locale's codeset, or UTF-8 when
// the locale names no more than ASCII (C, POSIX); UTF-8 on Windows.
const std::string& FileSystemCodeset();

}  // namespace mmszolt

#include "servicefile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "db/db.h"

namespace mmszolt::host {

namespace {

// A connection string is one line; anything much longer is not one.
constexpr std::streamsize MaxFileBytes = 64 * 1024;

}  // namespace

std::string ReadServiceFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw TServiceFileError("--service-file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) throw TServiceFileError("--service-file " + path + ": not a regular file");
#ifndef _WIN32
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw TServiceFileError("--service-file " + path +
                            ": others than its owner may read or change it; chmod 600 it first");
  }
#endif
  std::ifstream in(path, std::ios::binary);
  std::string text;
  text.resize(static_cast<std::size_t>(MaxFileBytes) + 1);
  in.read(text.data(), MaxFileBytes + 1);
  if (in.bad()) throw TServiceFileError("--service-file " + path + ": cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > static_cast<std::size_t>(MaxFileBytes)) {
    throw TServiceFileError("--service-file " + path + ": longer than a connection string");
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) throw TServiceFileError("--service-file " + path + ": empty");
  return text;
}

bool CarriesPassword(const std::string& connectionString) {
  try {
    const db::ConnectionString parsed(connectionString);
    return !parsed.Get("Password").empty() || !parsed.Get("PWD").empty();
  } catch (const std::exception&) {
    return false;  // not a connection string: opening it says what is wrong
  }
}

}  // namespace mmszolt::host

// Where the host's service connection string comes from: --service (seen by
// every local user in ps and /proc), --service-file (a file only its owner may
// read), or the environment variable MMSZOLT_SERVICE.
#pragma once

#include <stdexcept>
#include <string>

namespace mmszolt::host {

constexpr const char* ServiceVariable = "MMSZOLT_SERVICE";

// Thrown for a file that cannot be used; its message names the file and why.
struct TServiceFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The connection string in the file, its line breaks at the end left off. The
// file must be a regular file that neither its group nor others may read or
// write (on POSIX; Windows has no mode bits, its folder's access list decides).
std::string ReadServiceFile(const std::string& path);

// Whether the connection string gives a password (Password or PWD).
bool CarriesPassword(const std::string& connectionString);

}  // namespace mmszolt::host

// A limit on the size of written files for the configuration tests (the temporary
// directory and whole-file helpers are in support/files.h).
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace mmszolt::configtest {

// Limits the size of files this process writes, so that a write is refused part
// way as on a full disk (the limit holds for root too); restored when it goes.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) : OldHandler(::signal(SIGXFSZ, SIG_IGN)) {
    if (::getrlimit(RLIMIT_FSIZE, &Saved) != 0) throw std::runtime_error("getrlimit failed");
    rlimit small = Saved;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    ::signal(SIGXFSZ, OldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  sighandler_t OldHandler;
  rlimit Saved{};
};

}  // namespace mmszolt::configtest

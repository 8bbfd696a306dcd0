// The Windows build has no status page: prometheus-cpp is not built for mingw
// (Debian ships it for Linux only), and the page is not worth a hand-written
// exposition format. A configured [Status] Listen is refused by name.
#include <stdexcept>

#include "status/status.h"

namespace mmszolt::status {

struct TStatusServer::TImpl {};

TStatusServer::TStatusServer(const TListenAddress&, std::string, std::string) {
  throw std::runtime_error("the status page is not part of the Windows build");
}

TStatusServer::~TStatusServer() = default;

int TStatusServer::Port() const { return 0; }

}  // namespace mmszolt::status

// The host's look at its own plug-in's status page, when one is on: the
// exports give totals only, the page has the counts per channel.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "statusline.h"

namespace mmszolt::host {

class TStatusClient {
 public:
  // A display line of the plug-in (UTF-8): "status page on http://H:P/" gives
  // the address.
  void See(const std::string& line);
  // Adds the page's counts per channel; nothing when no page is on or it does
  // not answer within a second.
  void Fill(std::map<std::int32_t, TChannelSeen>& channels);

 private:
  std::string Host;
  int Port = 0;
};

}  // namespace mmszolt::host

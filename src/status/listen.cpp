/*
 * Turns the text of a listening address (PORT, ADDR:PORT or [IPv6]:PORT) into host and port, and
 * throws std::invalid_argument for anything else.
 */
#include <charconv>
#include <stdexcept>

#include "status/status.h"

namespace mmszolt::status {

TListenAddress ParseListen(const std::string& text) {
  TListenAddress address;
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    // In "[::1]:8080" close is 4, so the host is the 3 characters from 1, "::1", and the port
    // starts at 6.
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) throw std::invalid_argument("status address " + text + ": [IPv6]:PORT expected");
    address.Host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    address.Host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.Host.empty() || address.Host.find(':') != std::string::npos)
      throw std::invalid_argument("status address " + text + ": ADDR:PORT expected (an IPv6 address in brackets)");
  }
  int value = -1;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops quietly at the first character that is no digit; comparing end refuses "80x".
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
    throw std::invalid_argument("status address " + text + ": the port must be a number from 0 to 65535");
  address.Port = value;
  return address;
}

}  // namespace mmszolt::status

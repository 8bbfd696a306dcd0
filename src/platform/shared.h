// What the posix/ and win32/ implementations of platform.h share: the parts of
// a file read, a write and an address lookup that do not depend on the system.
// Each system brings its own calls (a descriptor's read, a handle's ReadFile);
// the rules around them are kept here once. Inside src/platform only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/platform.h"

namespace mmszolt::platform::shared {

// A whole-file read that ends in a fault: no bytes, the fault and its error
// (the size found so far stays).
TReadResult Refused(TReadResult result, TReadFault fault, std::error_code error = {});

// Reads at most room bytes into buffer and says how many came (0 at the end),
// or the error of the read.
using TReadSome = std::function<std::error_code(char* buffer, std::size_t room, std::size_t& got)>;

// The rest of ReadWholeFile once a regular file of size bytes is open: refused
// as TooLarge over limit, else read to its end through readSome, never more
// than limit + 1 bytes (a file that grew while it was read is refused too).
TReadResult ReadOpenFile(std::int64_t size, std::uint64_t limit, const TReadSome& readSome);

// Writes some of bytes (at least one, unless it fails) and says how many.
using TWriteSome = std::function<std::error_code(std::string_view bytes, std::size_t& written)>;

// Writes every byte through writeSome; a write that takes none is an I/O error.
std::error_code WriteEvery(std::string_view bytes, const TWriteSome& writeSome);

// The first IPv4 address in a resolver's answer (getaddrinfo's addrinfo or
// GetAddrInfoW's ADDRINFOW: the same fields), dotted; "" when it holds none.
// InetAddress is the system's sockaddr_in, inetFamily its AF_INET.
template <class InetAddress, class AddressInfo>
std::string FirstIPv4(const AddressInfo* found, int inetFamily) {
  for (const AddressInfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != inetFamily) continue;
    const auto* in = reinterpret_cast<const InetAddress*>(ai->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);  // network order
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
  }
  return {};
}

}  // namespace mmszolt::platform::shared

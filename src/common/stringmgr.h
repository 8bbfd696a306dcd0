// Small stateless helpers shared by the workers and the frame parser.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace mmszolt {

class TStringMgr {
 public:
  TStringMgr() = delete;

  // 1-based position of the first occurrence of sub in text at or after start
  // (start >= 1); 0 when there is none, when sub is empty, or when start lies
  // beyond the end of text. Byte-wise.
  static std::size_t PosFrom(std::string_view sub, std::string_view text, std::size_t start);

  // Dotted IPv4 address of this computer: its host name looked up by the
  // resolver, the first IPv4 address of the answer. Empty when the name does
  // not resolve.
  static std::string GetLocalIP();

  // The text without leading and trailing blanks and control characters (bytes
  // up to 0x20), as the platform's Trim does.
  static std::string Trim(std::string_view text);
};

// The error text logged for a caught exception that is not a std::exception.
inline constexpr const char* UnknownErrorText = "unknown error (not a std::exception)";

class TDBErrorType {
 public:
  TDBErrorType() = delete;

  // Whether a database error text names a lost or failed connection. Only the
  // letters a to z are upper-cased; other bytes (GBK included) match as they are.
  // What the workers decide on is db::MeansConnectionLost, which asks the
  // database layer's flag first.
  static bool IsConnectionLost(std::string_view message);
};

}  // namespace mmszolt

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "common/stringmgr.h"

namespace mmszolt {
namespace {

TEST(PosFrom, Cases) {
  struct Case {
    const char* sub;
    const char* text;
    std::size_t start;
    std::size_t expected;
  } cases[] = {
      {"", "abc", 1, 0},         // empty substring
      {"a", "abc", 4, 0},        // start beyond the end
      {"c", "abc", 3, 3},        // start on the last character
      {"b", "abc", 1, 2},        // start 1 is an ordinary search
      {"$", "a$b$c", 3, 4},      // the next occurrence at or after start
      {"$", "a$b$c", 2, 2},      // an occurrence right at start
      {"x", "abc", 1, 0},        // not found
      {"abcd", "abc", 1, 0},     // longer than the text
      {"\r$", "a\r$\r$", 3, 4},  // a multi-byte marker
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TStringMgr::PosFrom(c.sub, c.text, c.start), c.expected)
        << c.sub << " in " << c.text << " from " << c.start;
  }
}

TEST(IsConnectionLost, Cases) {
  struct Case {
    std::string message;
    bool lost;
  } cases[] = {
      {"ORA-03113: end-of-file on communication channel", true},
      {"ora-03113: end-of-file on communication channel", true},  // only a-z are upper-cased
      {"ORA-00001: unique constraint violated", false},
      {"执行失败：会话已超时，请重试", true},  // GBK marker anywhere
      {"[Microsoft][ODBC]一般性网络错误", true},
      {"Lost connection to MySQL server during query", true},
      {"MySQL server has gone away", true},
      {"Can't connect to MySQL server on 'x'", true},
      {"errno: 13", true},
      {"ORA-12710: invalid character set", true},
      {"syntax error at or near \"selec\"", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TDBErrorType::IsConnectionLost(c.message), c.lost) << c.message;
}

TEST(IsConnectionLost, MarkersAreGbkBytes) {
  // 连接失败 in GBK
  EXPECT_TRUE(TDBErrorType::IsConnectionLost("\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC"));
  EXPECT_FALSE(TDBErrorType::IsConnectionLost("\xC1\xAC\xBD\xD3"));
}

TEST(GetLocalIP, DottedIPv4OrEmpty) {
  const std::string ip = TStringMgr::GetLocalIP();
  if (!ip.empty()) {
    in_addr addr{};
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
  }
}

TEST(Trim, BlanksAndControlCharacters) {
  EXPECT_EQ(TStringMgr::Trim(" \t13800138000\r\n"), "13800138000");
  EXPECT_EQ(TStringMgr::Trim(" \x01 "), "");
  EXPECT_EQ(TStringMgr::Trim("中 文"), "中 文");
}

}  // namespace
}  // namespace mmszolt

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
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally", true},
      {"FATAL:  terminating connection due to administrator command\nserver closed the connection unexpectedly", true},
      {"no connection to the server", true},
      {"connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n\tIs the server running", true},
      {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory", true},
      {"could not receive data from server: Connection reset by peer", true},
      {"could not send data to server: Broken pipe", true},
      {"服务器已意外关闭连接\n\t这可能意味着服务器在处理请求之前", true},
      {"没有到服务器的连接", true},
      {"连接到服务器 \"127.0.0.1\" 的端口 5432 失败: 拒绝连接", true},
      {"服务器意外地关闭了联接", true},
      {"没有到服务器的联接", true},
      {"ERROR:  relation \"nope\" does not exist", false},
      {"ERROR:  duplicate key value violates unique constraint \"sm_mms_blob_pkey\"", false},
      {"ERROR:  function pkg_sms_send.getunsendsms(p_pipe => unknown) does not exist", false},
      {"no such table: sys_procedures", false},
      {"database is locked", false},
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

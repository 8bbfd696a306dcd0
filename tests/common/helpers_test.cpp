/*
 * Checks the text helpers and the classifier of database error messages, for the most part by
 * tables of inputs with the result expected of each. The loops use EXPECT and print the input, so
 * one run reports each failing row and not just the first. The tests share no state and may run in
 * any order. GetLocalIP alone depends on the machine, so just the form of its result is checked.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/stringmgr.h"
#include "common/text.h"
#include "db/db.h"

namespace mmszolt {
namespace {

// Positions are 1-based and 0 means not found. The result counts from the beginning of the text,
// not from start: "$" in "a$b$c" from 3 begins at the 'b' and gives 4. In the last row start 3
// falls on the second byte of the first marker, so that marker no longer matches and the one at 4
// is found.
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

// The false rows matter as much as the true ones: errors of a statement, of the data or of a lock
// come over a working connection and must not count as its loss. An ORA- prefix alone does not
// decide, since ORA-00001 is false. ORA-12710 has another wording here than in EveryMarker and
// counts in both. An empty message is no loss.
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

// One row per marker, each in a message as a client library writes it: a
// marker dropped from the table, or one that can no longer match (a GBK trail
// byte that the upper-casing changes), fails its own row.
TEST(IsConnectionLost, EveryMarker) {
  // Every row here must match; messages that must not match stand in the Cases test. A new marker
  // needs a row of its own here, since a row that also contains an older marker would pass without
  // the new one.
  const char* const rows[] = {
      // Oracle
      "ORA-03114: not connected to ORACLE",
      "ora-12571: TNS:packet writer failure",
      "ORA-01098: program Interface error during Long Insert",
      "ORA-01089: immediate shutdown in progress - no operations are permitted",
      "ORA-03113: end-of-file on communication channel",
      "ORA-12535: TNS:operation timed out",
      "ORA-03135: connection lost contact",
      "ORA-25408: can not safely replay call",
      "ORA-12710: CREATE CONTROLFILE character set is not known",
      // localised provider texts
      "[Microsoft][ODBC SQL Server Driver]连接失败",
      "[DBNETLIB][ConnectionWrite (send()).]一般性网络错误。请检查网络文档。",
      "[DBNETLIB][ConnectionOpen (Connect()).]SQL Server 不存在或拒绝访问。",
      "执行失败：会话已超时，请重试",
      "[Microsoft][ODBC SQL Server Driver]超时已过期",
      // MySQL client
      "Lost connection to MySQL server during query",
      "MySQL server has gone away",
      "Can't create/write to file '/tmp/x' (Errcode: 13) errno: 13",
      "Can't connect to MySQL server on '10.0.0.5' (111)",
      // MariaDB client through its ODBC driver
      "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Lost connection to server during query",
      "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Server has gone away",
      "[ma-3.1.15]Can't connect to server on '127.0.0.1' (111)",
      "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Connection not open",
      "[ma-3.1.15]Error while reading from the server: Connection reset by peer",
      // psqlODBC
      "The connection has been lost",
      "Could not send Query(connection dead);unable due to the connection lost",
      // libpq, plain
      "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally",
      "no connection to the server",
      "FATAL:  terminating connection due to administrator command",
      "could not receive data from server: Connection reset by peer",
      "could not send data to server: Broken pipe",
      "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused",
      "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory",
      "could not connect to server: Connection refused",
      // libpq over SSL
      "SSL SYSCALL error: EOF detected",
      "SSL connection has been closed unexpectedly",
      "SSL error: unexpected eof while reading",
      // the server ending or refusing sessions
      "FATAL:  terminating connection because of crash of another server process",
      "FATAL:  the database system is shutting down",
      "FATAL:  the database system is starting up",
      // libpq in Chinese, libpq 15 and older releases
      "服务器已意外关闭连接\n\t这可能意味着服务器在处理请求之前",
      "没有到服务器的连接",
      "无法从服务器接收数据: 连接被对方重设",
      "无法向服务器发送数据: 断开的管道",
      "连接到服务器 \"127.0.0.1\" 的端口 5432 失败: 拒绝连接",
      "连接到套接字 \"/tmp/.s.PGSQL.5432\" 上的服务器失败",
      "服务器意外地关闭了联接",
      "没有到服务器的联接",
      "SSL SYSCALL 错误: 发现结束符",
      "SSL连接异常关闭",
      // the server in Chinese
      "致命错误:  由于管理员命令中断联接",
      "致命错误:  中断联接, 因为其它服务器进程崩溃",
      "致命错误:  数据库系统停止中",
      "致命错误:  数据库系统启动中",
  };
  for (const char* row : rows) EXPECT_TRUE(TDBErrorType::IsConnectionLost(row)) << row;
}

// The bytes are written as escapes, so this test holds whatever encoding the compiler gives to the
// literals. In the tables above, a source file saved in another encoding would change the Chinese
// rows themselves.
TEST(IsConnectionLost, MarkersAreGbkBytes) {
  // 连接失败 in GBK
  EXPECT_TRUE(TDBErrorType::IsConnectionLost("\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC"));
  // The first four of the eight bytes, which are the first two of the four characters: part of a
  // marker is not enough.
  EXPECT_FALSE(TDBErrorType::IsConnectionLost("\xC1\xAC\xBD\xD3"));
}

TEST(GetLocalIP, DottedIPv4OrEmpty) {
  const std::string ip = TStringMgr::GetLocalIP();
  // An empty result is accepted, as a machine may have no address to report. The address itself
  // cannot be known here.
  if (!ip.empty()) {
    in_addr addr{};
    // inet_pton returns 1 only for a complete dotted IPv4 address and 0 for other text, such as a
    // host name or an address with a port.
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
  }
}

TEST(Trim, BlanksAndControlCharacters) {
  EXPECT_EQ(TStringMgr::Trim(" \t13800138000\r\n"), "13800138000");
  // The control character stands between two blanks and nothing is left, so trimming goes on
  // through a mixture of both kinds.
  EXPECT_EQ(TStringMgr::Trim(" \x01 "), "");
  // The inner blank stays, and so do the GBK bytes at both ends. Those are above 0x7F, which is
  // negative in a signed char: a plain comparison with ' ' would take them for control characters.
  EXPECT_EQ(TStringMgr::Trim("中 文"), "中 文");
}

// Narrower than TStringMgr::Trim, which also strips control characters. In the second check the
// \x01 and the \r are the outermost characters, so they stay and shield the blanks beside them.
TEST(TrimBlanks, OnlyBlanksAndTabs) {
  EXPECT_EQ(TrimBlanks(" \t a b \t "), "a b");
  EXPECT_EQ(TrimBlanks("\x01 x \r"), "\x01 x \r");
}

TEST(SameText, AsciiCaseOnly) {
  EXPECT_TRUE(SameText("PipeSet1", "PIPESET1"));
  EXPECT_FALSE(SameText("PipeSet1", "PipeSet"));
  // 0xC4 and 0xE4 differ by 0x20, just as 'A' and 'a' do, so a comparison that folds case by a
  // Latin-1 locale would call these two texts equal.
  EXPECT_FALSE(SameText("\xC4\xE3", "\xE4\xE3"));  // GBK bytes never change case
  EXPECT_EQ(LowerAscii("Provider=SQLite \xD6\xD0"), "provider=sqlite \xD6\xD0");
  EXPECT_EQ(UpperAscii("ab1"), "AB1");
}

// The whole text must be one number: at most one sign, then digits, with no blank, hex prefix or
// fraction. Anything else gives nullopt, not the part that could be read, so "1.5" is not 1. The
// value one above INT64_MAX is refused too and does not wrap round to a negative number.
TEST(ParseInteger, WholeTextWithOneSign) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12", 12},
      {"+5", 5},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  // The quotes in the failure message make the rows with a leading or trailing blank, and the
  // empty one, recognisable.
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInteger(text), expected) << "'" << text << "'";
}

}  // namespace
}  // namespace mmszolt

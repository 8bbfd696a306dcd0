#include "common/stringmgr.h"

#include "common/text.h"
#include "platform/platform.h"

namespace mmszolt {

std::size_t TStringMgr::PosFrom(std::string_view sub, std::string_view text, std::size_t start) {
  if (sub.empty() || start < 1 || start > text.size()) return 0;
  const std::size_t found = text.find(sub, start - 1);
  return found == std::string_view::npos ? 0 : found + 1;
}

std::string TStringMgr::GetLocalIP() { return platform::LocalIPv4Address(); }

std::string TStringMgr::Trim(std::string_view text) { return ::mmszolt::Trim(text); }

namespace {

// Markers of a lost or failed connection, in the order they are tested: Oracle
// codes, phrases of localised provider messages, MySQL client messages; then
// what libpq reports for a connection that is gone.
constexpr std::string_view Markers[] = {
    "ORA-03114",
    "ORA-12571",
    "ORA-01098",
    "ORA-01089",
    "ORA-03113",
    "ORA-12535",
    "ORA-03135",
    "ORA-25408",
    "连接失败",
    "一般性网络错误",
    "不存在或拒绝访问",
    "会话已超时",
    "超时已过期",
    "LOST CONNECTION TO MYSQL SERVER DURING QUERY",
    "MYSQL SERVER HAS GONE AWAY",
    "ERRNO: 13",
    "CAN'T CONNECT TO MYSQL SERVER",
    // the MariaDB client (through its ODBC driver)
    "LOST CONNECTION TO SERVER DURING QUERY",
    "SERVER HAS GONE AWAY",
    "CAN'T CONNECT TO SERVER",
    "CONNECTION NOT OPEN",
    "CONNECTION RESET BY PEER",
    // psqlODBC
    "THE CONNECTION HAS BEEN LOST",
    "UNABLE DUE TO THE CONNECTION LOST",
    "ORA-12710",
    // libpq: the first statement after the server went away, the next ones,
    // the server's own notice on shutdown or restart, a socket that failed, and
    // a (re)connect that failed (refused, timed out, refused login)
    "SERVER CLOSED THE CONNECTION UNEXPECTEDLY",
    "NO CONNECTION TO THE SERVER",
    "TERMINATING CONNECTION DUE TO ADMINISTRATOR COMMAND",
    "COULD NOT RECEIVE DATA FROM SERVER",
    "COULD NOT SEND DATA TO SERVER",
    "CONNECTION TO SERVER AT",
    "CONNECTION TO SERVER ON SOCKET",
    "COULD NOT CONNECT TO SERVER",
    // libpq over SSL (sslmode=prefer with a server that has SSL on): the
    // socket's end as the SSL layer reports it
    "SSL SYSCALL ERROR",
    "SSL CONNECTION HAS BEEN CLOSED UNEXPECTEDLY",
    "SSL ERROR: UNEXPECTED EOF",
    // the server ending sessions on a crash of another backend, and refusing
    // them while it shuts down or starts up
    "TERMINATING CONNECTION BECAUSE OF CRASH OF ANOTHER SERVER PROCESS",
    "THE DATABASE SYSTEM IS SHUTTING DOWN",
    "THE DATABASE SYSTEM IS STARTING UP",
    // the same from libpq's Chinese translations (GBK locale): libpq 15, then
    // the wording of older releases
    "服务器已意外关闭连接",
    "没有到服务器的连接",
    "无法从服务器接收数据",
    "无法向服务器发送数据",
    "连接到服务器",
    "连接到套接字",
    "服务器意外地关闭了联接",
    "没有到服务器的联接",
    "SSL SYSCALL 错误",
    "SSL连接异常关闭",
    // the server's own texts in a Chinese locale
    "由于管理员命令中断联接",
    "因为其它服务器进程崩溃",
    "数据库系统停止中",
    "数据库系统启动中",
};

}  // namespace

bool TDBErrorType::IsConnectionLost(std::string_view message) {
  std::string upper(message);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view marker : Markers) {
    if (upper.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace mmszolt

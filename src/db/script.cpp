// Scripts of several statements: the schema files of sql/, run as the
// backend's own client runs them.
#include "db/session.h"

namespace mmszolt::db {

void detail::Session::RunScript(const std::string&) {
  throw Error("this connection's backend does not run scripts; load the schema with the database's own client");
}

void Connection::RunScript(const std::string& script) { Session().RunScript(script); }

}  // namespace mmszolt::db

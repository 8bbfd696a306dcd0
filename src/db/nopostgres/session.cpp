// The PostgreSQL backend of a build made without libpq: a connection string
// that names the provider gets an error that says so, instead of an unknown
// provider or a failed connection.
#include "db/session.h"
#include "mmszolt/format.h"

namespace mmszolt::db::detail {

std::unique_ptr<Session> OpenPostgres(const ConnectionString& settings, bool /*readOnly*/) {
  throw Error(Format("Provider '%s' is not built into this DLL (it was built without libpq)",
                     settings.Get("Provider").c_str()));
}

}  // namespace mmszolt::db::detail

// The host's connection to the service database, as the plug-in uses it. The
// host implements this interface (this project's host does it with its
// database layer's Connection) and lends one object through the data module of
// the host context (mmszolt/host.h).
#pragma once

#include <string>

namespace mmszolt {

class THostConnection {
 public:
  virtual ~THostConnection() = default;

  // The connection string, in the ADO form (Provider=...;Key=Value;...), from
  // which the plug-in's workers open connections of their own. Called from the
  // workers' threads at any time: it must be safe from any thread.
  virtual std::string ConnectionString() const = 0;

  // Whether the connection is open. Called on the host's calling thread only.
  virtual bool Connected() const = 0;

  // Executes the stored procedure `procedure` ("package.name") with a single
  // text output parameter named `output` of `size` bytes, sent empty. True and
  // the parameter's value in `value` when the call gave one; false when it
  // gave none (NULL). A failure throws an exception derived from
  // std::exception whose what() is the database's own message. Called on the
  // host's calling thread only, never while the host uses the connection.
  virtual bool CallForTextOutput(const std::string& procedure, const std::string& output, int size,
                                 std::string& value) = 0;
};

}  // namespace mmszolt

// Test support: network partitions for real, in network namespaces of the
// test's own. A lab is one client namespace (where the program under test
// runs) and server namespaces linked to it by veth pairs; a server started
// in a server namespace listens on that namespace's 127.0.0.1 as everywhere
// else (scripts/pg, scripts/mariadb), and the client reaches it at the link's
// server address (DNAT to 127.0.0.1 inside the server namespace). Cut drops
// every packet of a link both ways without a reset, as a firewall or a dead
// cable does; Heal lets them pass again. Nothing outside the lab's
// namespaces is touched.
//
// A lab removes its servers and namespaces when it goes; what a killed test
// left (its process gone) is removed when the next lab is made. The test
// process itself stays in its namespace: it reaches a server namespace's
// loopback through InNamespace, which runs a function on a thread of its own
// inside that namespace.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mmszolt::test {

// Empty when this process can make namespaces, veth pairs and nftables rules;
// otherwise the reason it cannot.
std::string NetnsUnavailable();

#define MMSZOLT_REQUIRE_NETNS()                                                                              \
  do {                                                                                                       \
    if (const std::string why = ::mmszolt::test::NetnsUnavailable(); !why.empty())                           \
      GTEST_SKIP() << "*** SKIPPED: this test cuts the network in namespaces of its own: " << why << " ***"; \
  } while (0)

// A server of scripts/pg or scripts/mariadb, as scripts' env lines name it:
// its connection strings reach it on 127.0.0.1 inside its namespace.
struct TNsServer {
  std::string Namespace;
  std::string Name;     // the instance name given to the script
  std::string Admin;    // PostgreSQL: the superuser's string; MariaDB: the ODBC string without a database
  std::string Service;  // mmszolt_service
  std::string Gateway;  // mmszolt_gateway
  int Port = 0;
};

class TNetLab {
 public:
  TNetLab();
  ~TNetLab();
  TNetLab(const TNetLab&) = delete;
  TNetLab& operator=(const TNetLab&) = delete;

  const std::string& ClientNamespace() const { return Client; }

  // A new server namespace; returns its name.
  std::string AddServerNamespace();
  // A link from the client namespace to a server namespace; returns its
  // number. The client reaches the server namespace's 127.0.0.1 at
  // ServerAddress(link), any port.
  int AddLink(const std::string& serverNamespace);
  std::string ServerAddress(int link) const;

  void Cut(int link);
  void Heal(int link);
  // The same for one TCP connection of the link only, named by its port on
  // the client's side: new connections over the link still pass.
  void CutConnection(int link, int clientPort);
  void HealConnection(int link, int clientPort);
  // Whether a TCP connect from the client namespace to the link's server
  // address and port is answered (accepted or refused) within timeoutMs: a
  // cut link answers nothing.
  bool Answers(int link, int port, int timeoutMs) const;

  // Runs fn on a thread of its own inside the namespace; rethrows its error.
  void InNamespace(const std::string& ns, const std::function<void()>& fn) const;
  // A shell command inside the namespace; its standard output. Throws when it fails.
  std::string Exec(const std::string& ns, const std::string& command) const;

  // scripts/pg start <unique name> inside the namespace (extra: more
  // arguments), and scripts/pg standby of such a cluster; stopped with the lab.
  TNsServer StartPg(const std::string& ns, const std::string& extra = {});
  TNsServer StartPgStandby(const std::string& ns, const TNsServer& primary, bool sync);
  void PromotePg(const TNsServer& standby) const;
  // scripts/mariadb start <unique name> inside the namespace.
  TNsServer StartMariaDb(const std::string& ns);

  // The command line that runs a program in the client namespace: "ip",
  // "netns", "exec", <client namespace>, then the program and its arguments.
  std::vector<std::string> ClientCommand() const;

 private:
  struct TLink {
    std::string ServerNamespace;
    std::string Device;  // the same name on both ends
  };
  void AddCleanup(const std::string& command);
  std::string Id;     // unique per lab; names its namespaces and state folder
  std::string State;  // the folder that lets a later run clean up after a killed one
  std::string Client;
  std::vector<std::string> Servers;
  std::vector<TLink> Links;
  int Counter = 0;
};

// A connection string of a server with its host (Host= or Server=) replaced.
std::string WithHost(const std::string& connStr, const std::string& host);

}  // namespace mmszolt::test

/*
 * Builds throwaway networks out of Linux network namespaces, joined by veth pairs and steered by
 * nftables rules, by running the ip and nft tools through a shell. Each lab keeps a state folder
 * holding its owner process, its namespaces and its stop commands; the destructor cleans up from
 * that folder, and so does a later lab when the owner has died. Names and stop commands are
 * therefore written down before the thing they describe is made. Callers add a server namespace,
 * then a link to it, then start a server there, and can cut and heal the link by its number.
 */
#include "support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/testdb.h"

namespace mmszolt::test {

namespace fs = std::filesystem;

namespace {

const char* const StateRoot = "/tmp/mmszolt-netns";

// Makes one shell word of any text by wrapping it in single quotes. A quote inside closes the
// word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Exec relies on this to
// pass whole scripts, quotes and line breaks included, to an inner sh.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command; its standard output (standard error joined), or an
// error naming both.
std::string Sh(const std::string& command, bool check = true) {
  // The unique_ptr closes the pipe if collecting the output throws; on the normal path release()
  // hands it to pclose below, which is the call that yields the exit status and must happen only
  // once.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("netns: cannot run " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe.release());
  // With check false a failing command is ignored, which cleanup needs: what it stops or deletes
  // may never have come up, or may be gone already.
  if (check && status != 0) throw std::runtime_error("netns: command failed: " + command + "\n" + out);
  return out;
}

// The full path of ip, or empty when none of these places has an executable one. NetnsUnavailable
// turns the empty result into a skip reason.
std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

bool HaveNft() {
  for (const char* path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
    if (::access(path, X_OK) == 0) return true;
  return false;
}

// The start time of a process (field 22 of /proc/PID/stat), empty when it is gone.
std::string StartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so counting starts after the last one. Skipping ") " lands on field 3, and twenty reads from
  // there end on field 22.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

// A file that cannot be opened reads as empty, so a lab that never registered a stop command
// simply has none to run.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opens and closes the file for each line, so the line has left this process when the call returns
// and outlives a kill right after it.
void Append(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << "\n";
}

// Stops what a lab's state folder names and removes its namespaces.
void CleanUp(const fs::path& state) {
  // Both lists are read into memory first; the state folder itself goes last, so a cleanup that is
  // cut short still leaves its records on disk.
  std::vector<std::string> commands;
  std::istringstream cleanup(ReadAll(state / "cleanup"));
  for (std::string line; std::getline(cleanup, line);)
    if (!line.empty()) commands.push_back(line);
  std::vector<std::string> namespaces;
  std::istringstream listed(ReadAll(state / "namespaces"));
  for (std::string ns; std::getline(listed, ns);)
    if (!ns.empty()) namespaces.push_back(ns);
  // Healed first: a server whose session still has data for a cut peer would
  // wait for TCP to give up (minutes) before it could stop; healed, the peer
  // answers (with a reset, its program gone) and the server stops at once.
  for (const auto& ns : namespaces) {
    // The pattern covers the tables of Cut and of CutConnection, for example mmszolt_cut_mzl1 and
    // mmszolt_cut_mzl1p40000. Table names made there must keep this prefix and use only lower-case
    // letters and digits after it, or they are not healed here.
    const std::string heal =
        "nft list tables | grep -o 'mmszolt_cut_[a-z0-9]*' | while read t; do nft delete table inet $t; done";
    Sh(IpTool() + " netns exec " + Quoted(ns) + " sh -c " + Quoted(heal), false);
  }
  // Newest first, so a standby is stopped before the primary it was made from. Sh adds 2>&1 after
  // the redirection, which sends the error output to /dev/null as well.
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) Sh(*it + " >/dev/null", false);
  // What still runs in them is the lab's own: a program under test whose
  // test was killed, a server that would not stop.
  for (const auto& ns : namespaces) {
    // Killing comes before deleting: ip netns del only removes the name, and the namespace itself
    // lives on while a process is still in it.
    Sh("for p in $(" + IpTool() + " netns pids " + Quoted(ns) + " 2>/dev/null); do kill -9 $p; done", false);
    Sh(IpTool() + " netns del " + Quoted(ns), false);
  }
  std::error_code ignored;
  fs::remove_all(state, ignored);
}

// The labs of processes that are gone (killed tests): claimed by renaming,
// so that two new labs never clean the same one.
void RemoveStaleLabs() {
  std::error_code error;
  if (!fs::is_directory(StateRoot, error)) return;
  for (const auto& entry : fs::directory_iterator(StateRoot, error)) {
    const fs::path dir = entry.path();
    if (dir.filename().string().find(".stale") != std::string::npos) continue;
    std::istringstream owner(ReadAll(dir / "owner"));
    long pid = 0;
    std::string started;
    owner >> pid >> started;
    // The process number alone is not enough, since the system reuses numbers: a lab counts as
    // running only if the process with that number also has the recorded start time.
    if (pid > 0 && !started.empty() && StartTime(pid) == started) continue;  // still running
    const fs::path claimed = dir.string() + ".stale" + std::to_string(::getpid());
    std::error_code renamed;
    // Only one process can succeed in renaming a given folder; the others get an error and leave
    // it alone. The .stale in the new name makes later scans pass over it.
    fs::rename(dir, claimed, renamed);
    if (!renamed) CleanUp(claimed);
  }
  // A namespace of a lab whose folder is gone (its cleanup was cut short)
  // and whose process is gone: mz<pid>_<lab>c or mz<pid>_<lab>s<n>.
  std::istringstream listed(Sh(IpTool() + " netns list", false));
  for (std::string line; std::getline(listed, line);) {
    const std::string ns = line.substr(0, line.find(' '));
    const auto underscore = ns.find('_');
    if (!ns.starts_with("mz") || underscore == std::string::npos || underscore == 2) continue;
    const std::string pid = ns.substr(2, underscore - 2);
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The first c or s after the underscore ends the lab's id: mz1234_0s2 gives mz1234_0, which is
    // also the name of its state folder, and 1234 is the process. The namespace is kept if either
    // the folder or the process exists.
    const auto kind = ns.find_first_of("cs", underscore);
    if (kind == std::string::npos) continue;
    if (fs::exists(std::string(StateRoot) + "/" + ns.substr(0, kind), error)) continue;
    if (fs::exists("/proc/" + pid, error)) continue;
    Sh(IpTool() + " netns del " + Quoted(ns), false);
  }
}

}  // namespace

// The checks run once per process and the answer is kept, so asking again costs nothing. After the
// cheap checks it makes a real namespace and lists nftables rules in it, because root and
// installed tools do not prove that the kernel or a container allows either.
std::string NetnsUnavailable() {
  static const std::string reason = [] {
    if (::geteuid() != 0) return std::string("it needs root (ip netns, veth, nftables)");
    if (IpTool().empty()) return std::string("the ip tool (iproute2) is not installed");
    if (!HaveNft()) return std::string("nft (nftables) is not installed");
    const std::string probe = "mmszolt-probe" + std::to_string(::getpid());
    try {
      Sh(IpTool() + " netns add " + probe);
    } catch (const std::exception& e) {
      return std::string("cannot make a network namespace: ") + e.what();
    }
    std::string why;
    try {
      Sh(IpTool() + " netns exec " + probe + " nft list ruleset");
    } catch (const std::exception& e) {
      why = std::string("nftables does not work in a namespace: ") + e.what();
    }
    // Reached whether or not the nft check failed, so the probe namespace does not stay behind.
    Sh(IpTool() + " netns del " + probe, false);
    return why;
  }();
  return reason;
}

TNetLab::TNetLab() {
  static std::atomic<int> labs{0};
  // The process number keeps labs of different processes apart and the counter those of one
  // process: the first lab of process 1234 is mz1234_0, with client namespace mz1234_0c and first
  // server namespace mz1234_0s1. RemoveStaleLabs takes these names apart again, so the two must
  // change together.
  Id = "mz" + std::to_string(::getpid()) + "_" + std::to_string(labs++);
  fs::create_directories(StateRoot);
  RemoveStaleLabs();
  State = std::string(StateRoot) + "/" + Id;
  fs::create_directories(State);
  {
    // The inner block closes the file, so the owner is on record before the first namespace is
    // made.
    std::ofstream owner(fs::path(State) / "owner");
    owner << ::getpid() << " " << StartTime(::getpid()) << "\n";
  }
  Client = Id + "c";
  Append(fs::path(State) / "namespaces", Client);
  Sh(IpTool() + " netns add " + Client);
  Sh(IpTool() + " -n " + Client + " link set lo up");
}

TNetLab::~TNetLab() {
  try {
    CleanUp(State);
  } catch (...) {
    // A later lab finds what is left.
  }
}

std::string TNetLab::AddServerNamespace() {
  const std::string ns = Id + "s" + std::to_string(Servers.size() + 1);
  // Listed before it is made: a kill between the two steps leaves a name whose deletion fails
  // harmlessly, not a namespace nobody knows of.
  Append(fs::path(State) / "namespaces", ns);
  Sh(IpTool() + " netns add " + ns);
  Sh(IpTool() + " -n " + ns + " link set lo up");
  // Packets from a link may be sent on to 127.0.0.1 (the DNAT below).
  Exec(ns, "sysctl -qw net.ipv4.conf.all.route_localnet=1");
  Servers.push_back(ns);
  return ns;
}

// Link n has device mzl<n> on both ends and the network 10.77.<n>.0/30, with the client at .1 and
// the server at .2. The number is the third part of the address, so it has to stay within 255.
// Labs can use the same names and addresses side by side, as each has namespaces of its own.
int TNetLab::AddLink(const std::string& serverNamespace) {
  const int link = static_cast<int>(Links.size()) + 1;
  const std::string device = "mzl" + std::to_string(link);
  const std::string net = "10.77." + std::to_string(link) + ".";
  const std::string ip = IpTool();
  // The pair is created from inside the client namespace with its peer placed straight in the
  // server namespace, so neither end appears in the test process's own namespace, and both can
  // bear one name.
  Sh(ip + " -n " + Client + " link add " + device + " type veth peer name " + device + " netns " + serverNamespace);
  Sh(ip + " -n " + Client + " addr add " + net + "1/30 dev " + device);
  Sh(ip + " -n " + serverNamespace + " addr add " + net + "2/30 dev " + device);
  Sh(ip + " -n " + Client + " link set " + device + " up");
  Sh(ip + " -n " + serverNamespace + " link set " + device + " up");
  // What arrives for the server address goes to the namespace's loopback,
  // from 127.0.0.1, so that servers bound there (and their host-based
  // authentication for 127.0.0.1) take it as local.
  Exec(serverNamespace, "nft -f - <<'EOF'\ntable ip mmszolt_nat_" + device +
                            " {\n"
                            "  chain pre { type nat hook prerouting priority -100; policy accept; iifname \"" +
                            device + "\" ip daddr " + net + "2 dnat to 127.0.0.1; }\n" +
                            "  chain in { type nat hook input priority 100; policy accept; iifname \"" + device +
                            "\" snat to 127.0.0.1; }\n}\nEOF");
  Links.push_back({serverNamespace, device});
  return link;
}

std::string TNetLab::ServerAddress(int link) const { return "10.77." + std::to_string(link) + ".2"; }

// Puts the drop rules in a table of their own, so that Heal undoes the cut by deleting that table
// and leaves the address translation alone. Link numbers start at 1; 0 or an unknown number makes
// at() throw.
void TNetLab::Cut(int link) {
  const TLink& l = Links.at(static_cast<std::size_t>(link - 1));
  // Dropped both ways before anything else sees them: no reset, no ICMP.
  Exec(l.ServerNamespace, "nft -f - <<'EOF'\ntable inet mmszolt_cut_" + l.Device +
                              " {\n"
                              "  chain pre { type filter hook prerouting priority -300; policy accept; iifname \"" +
                              l.Device + "\" drop; }\n" +
                              "  chain post { type filter hook postrouting priority 300; policy accept; oifname \"" +
                              l.Device + "\" drop; }\n}\nEOF");
}

// Throws when the link is not cut, because nft fails to delete a table that does not exist. Cuts
// of single connections have other tables and stay in force.
void TNetLab::Heal(int link) {
  const TLink& l = Links.at(static_cast<std::size_t>(link - 1));
  Exec(l.ServerNamespace, "nft delete table inet mmszolt_cut_" + l.Device);
}

// The port is the source of packets coming in and the destination of those going out. It is part
// of the table name, as in mmszolt_cut_mzl1p40000, so several connections of one link can be cut
// and healed independently.
void TNetLab::CutConnection(int link, int clientPort) {
  const TLink& l = Links.at(static_cast<std::size_t>(link - 1));
  const std::string port = std::to_string(clientPort);
  // Matched before the address translation coming in and after it going
  // out, where the client's port stands as the client sent it.
  Exec(l.ServerNamespace, "nft -f - <<'EOF'\ntable inet mmszolt_cut_" + l.Device + "p" + port +
                              " {\n"
                              "  chain pre { type filter hook prerouting priority -300; policy accept; iifname \"" +
                              l.Device + "\" tcp sport " + port + " drop; }\n" +
                              "  chain post { type filter hook postrouting priority 300; policy accept; oifname \"" +
                              l.Device + "\" tcp dport " + port + " drop; }\n}\nEOF");
}

void TNetLab::HealConnection(int link, int clientPort) {
  const TLink& l = Links.at(static_cast<std::size_t>(link - 1));
  Exec(l.ServerNamespace, "nft delete table inet mmszolt_cut_" + l.Device + "p" + std::to_string(clientPort));
}

bool TNetLab::Answers(int link, int port, int timeoutMs) const {
  bool answered = false;
  // A socket belongs to the namespace of the thread that creates it, so it has to be made in here;
  // made outside, it would look for the address in the test's own network.
  InNamespace(Client, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("netns: socket failed");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ServerAddress(link).c_str(), &to.sin_addr);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A refusal counts as an answer: the reset had to travel back over the link, which shows that
    // packets pass even if nothing listens on the port.
    if (rc == 0 || errno == ECONNREFUSED) {
      answered = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A connect under way reports its end, good or bad, by making the socket writable, and
      // SO_ERROR then tells which. On a cut link nothing comes back, poll runs out of time and the
      // result stays false.
      if (::poll(&p, 1, timeoutMs) == 1) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        answered = error == 0 || error == ECONNREFUSED;
      }
    }
    ::close(fd);
  });
  return answered;
}

// setns moves only the calling thread, so a thread made for the purpose enters the namespace and
// ends there, and the caller never has to switch back. The call blocks until fn is done, which is
// why fn may use the caller's locals by reference.
void TNetLab::InNamespace(const std::string& ns, const std::function<void()>& fn) const {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("netns: no namespace " + ns);
      const int rc = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (rc != 0) throw std::runtime_error("netns: cannot enter namespace " + ns);
      fn();
    } catch (...) {
      // An exception leaving a thread's function would end the whole process, so it is carried
      // over and thrown again in the caller after the join.
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

std::string TNetLab::Exec(const std::string& ns, const std::string& command) const {
  // The command becomes a single quoted word, so a here-document inside it reaches the inner sh
  // intact, and the 2>&1 that Sh appends falls after the closing quote, not on the EOF line.
  return Sh(IpTool() + " netns exec " + ns + " sh -c " + Quoted(command));
}

// CleanUp reads this file line by line, so a command must not contain a line break. It is run from
// outside the namespaces and has to enter one itself.
void TNetLab::AddCleanup(const std::string& command) { Append(fs::path(State) / "cleanup", command); }

namespace {

// The value of "export KEY='value'" in a script's output.
std::string Exported(const std::string& output, const std::string& key) {
  // The opening quote is part of what is searched for, so a longer key that begins with this one
  // does not match. From export MMSZOLT_PG_PORT='5433' the result is 5433.
  const std::string head = "export " + key + "='";
  const auto at = output.find(head);
  if (at == std::string::npos) throw std::runtime_error("netns: the script printed no " + key + ":\n" + output);
  const auto begin = at + head.size();
  return output.substr(begin, output.find('\'', begin) - begin);
}

TNsServer PgServer(const std::string& ns, const std::string& output) {
  TNsServer server;
  server.Namespace = ns;
  server.Name = Exported(output, "MMSZOLT_PG_NAME");
  server.Admin = Exported(output, "MMSZOLT_PG_ADMIN");
  server.Service = Exported(output, "MMSZOLT_PG_SERVICE");
  server.Gateway = Exported(output, "MMSZOLT_PG_GATEWAY");
  server.Port = std::stoi(Exported(output, "MMSZOLT_PG_PORT"));
  return server;
}

}  // namespace

TNsServer TNetLab::StartPg(const std::string& ns, const std::string& extra) {
  // The counter is shared with StartMariaDb, so instance names do not repeat within a lab: the
  // first server of lab mz1234_0 is mz1234_0_1.
  const std::string name = Id + "_" + std::to_string(++Counter);
  const std::string script = SourceDir() + "/scripts/pg";
  // Registered before the start, so a server that comes up only halfway, or whose output cannot be
  // parsed, is still told to stop.
  AddCleanup(IpTool() + " netns exec " + ns + " " + Quoted(script) + " stop " + name);
  // extra is left unquoted on purpose of splitting: the shell breaks it into separate arguments
  // for the script.
  return PgServer(ns, Exec(ns, Quoted(script) + " start " + name + " " + extra));
}

TNsServer TNetLab::StartPgStandby(const std::string& ns, const TNsServer& primary, bool sync) {
  const std::string script = SourceDir() + "/scripts/pg";
  // The stop command has to be written before the script has printed a name, so the standby's name
  // is built here from the primary's and must agree with the one scripts/pg uses.
  AddCleanup(IpTool() + " netns exec " + ns + " " + Quoted(script) + " stop " + primary.Name + "-standby");
  return PgServer(ns, Exec(ns, Quoted(script) + " standby " + primary.Name + (sync ? " --sync" : "")));
}

void TNetLab::PromotePg(const TNsServer& standby) const {
  Exec(standby.Namespace, Quoted(SourceDir() + "/scripts/pg") + " promote " + standby.Name);
}

TNsServer TNetLab::StartMariaDb(const std::string& ns) {
  const std::string name = Id + "_" + std::to_string(++Counter);
  const std::string script = SourceDir() + "/scripts/mariadb";
  AddCleanup(IpTool() + " netns exec " + ns + " " + Quoted(script) + " stop " + name);
  const std::string out = Exec(ns, Quoted(script) + " start " + name);
  TNsServer server;
  server.Namespace = ns;
  server.Name = Exported(out, "MMSZOLT_MARIADB_NAME");
  server.Admin = Exported(out, "MMSZOLT_MARIADB_ODBC");
  server.Service = Exported(out, "MMSZOLT_MARIADB_SERVICE");
  server.Gateway = Exported(out, "MMSZOLT_MARIADB_GATEWAY");
  server.Port = std::stoi(Exported(out, "MMSZOLT_MARIADB_PORT"));
  return server;
}

// A list of arguments, not a shell line, so the program and arguments appended to it need no
// quoting.
std::vector<std::string> TNetLab::ClientCommand() const { return {IpTool(), "netns", "exec", Client}; }

std::string WithHost(const std::string& connStr, const std::string& host) {
  std::string out;
  std::istringstream items(connStr);
  for (std::string item; std::getline(items, item, ';');) {
    const auto eq = item.find('=');
    std::string key = eq == std::string::npos ? item : item.substr(0, eq);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "host" || key == "server") item = item.substr(0, eq) + "=" + host;
    out += (out.empty() ? "" : ";") + item;
  }
  return out;
}

}  // namespace mmszolt::test

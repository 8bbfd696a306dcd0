// The partition lab itself: a cut link answers nothing (no reset), a healed
// one answers again, and what a lab made is gone when it goes, or, when its
// process was killed, when the next lab is made.
#include "support/netns.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace mmszolt::test {
namespace {

// Whether ip netns lists the namespace ("name" or "name (id: n)").
bool Listed(const std::string& name) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("ip netns list 2>&1", "r"), ::pclose);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  const std::string lines = "\n" + out;
  return lines.find("\n" + name + "\n") != std::string::npos || lines.find("\n" + name + " ") != std::string::npos;
}

TEST(NetLab, CutDropsWithoutResetAndHealAnswersAgain) {
  MMSZOLT_REQUIRE_NETNS();
  TNetLab lab;
  const std::string ns = lab.AddServerNamespace();
  const int link = lab.AddLink(ns);
  // Nothing listens on the port: the server namespace answers with a reset.
  EXPECT_TRUE(lab.Answers(link, 9, 2000));
  lab.Cut(link);
  EXPECT_FALSE(lab.Answers(link, 9, 1500));
  lab.Heal(link);
  EXPECT_TRUE(lab.Answers(link, 9, 2000));
}

TEST(NetLab, RemovesItsNamespacesWhenItGoes) {
  MMSZOLT_REQUIRE_NETNS();
  std::string client;
  std::string server;
  {
    TNetLab lab;
    client = lab.ClientNamespace();
    server = lab.AddServerNamespace();
    lab.AddLink(server);
    EXPECT_TRUE(Listed(client));
    EXPECT_TRUE(Listed(server));
  }
  EXPECT_FALSE(Listed(client));
  EXPECT_FALSE(Listed(server));
}

TEST(NetLab, NextLabRemovesWhatAKilledTestLeft) {
  MMSZOLT_REQUIRE_NETNS();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // A test killed in the middle: its lab never runs its destructor.
    auto* lab = new TNetLab;  // leaked on purpose: SIGKILL gives no chance to clean up
    const std::string server = lab->AddServerNamespace();
    lab->Cut(lab->AddLink(server));
    const std::string names = lab->ClientNamespace() + "\n" + server + "\n";
    if (::write(pipeFds[1], names.data(), names.size()) < 0) ::_exit(1);
    ::close(pipeFds[1]);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(pipeFds[1]);
  std::string names;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    names.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string client = names.substr(0, names.find('\n'));
  const std::string server = names.substr(names.find('\n') + 1, names.rfind('\n') - names.find('\n') - 1);
  ASSERT_FALSE(client.empty());
  ASSERT_TRUE(Listed(client)) << "the killed test left nothing to clean";
  ASSERT_TRUE(Listed(server));
  TNetLab next;
  EXPECT_FALSE(Listed(client));
  EXPECT_FALSE(Listed(server));
}

}  // namespace
}  // namespace mmszolt::test

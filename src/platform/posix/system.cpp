// The program's folders, local time, modules and the host's address on POSIX.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/platform.h"
#include "platform/shared.h"

namespace mmszolt::platform {

namespace {

// A bare file name has an empty parent path, which becomes ".".
std::string FolderOf(const std::filesystem::path& file) {
  const std::string folder = file.parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

std::string ExecutableDir() {
  std::error_code ec;
  // Linux keeps this link to the running program, so the answer depends neither on the current
  // folder nor on argv[0].
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string ModuleDir() {
  Dl_info info{};
  // Any function of this file names the module it was linked into.
  if (::dladdr(reinterpret_cast<void*>(&ModuleDir), &info) == 0 || info.dli_fname == nullptr) return ExecutableDir();
  std::error_code ec;
  // The loader's name may be relative or go through links; this makes it absolute and resolves
  // them. If that fails, the name is used as it stands.
  const std::filesystem::path file = std::filesystem::weakly_canonical(info.dli_fname, ec);
  return FolderOf(ec ? std::filesystem::path(info.dli_fname) : file);
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

void* LoadModule(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the module's symbols from serving modules loaded later.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "unknown error";
  }
  return module;
}

// The null test matters: glibc takes a null handle as RTLD_DEFAULT and would search the whole
// program.
void* ModuleSymbol(void* module, const char* name) { return module != nullptr ? ::dlsym(module, name) : nullptr; }

void UnloadModule(void* module) {
  if (module != nullptr) ::dlclose(module);
}

TModuleHold::TModuleHold() = default;
TModuleHold::~TModuleHold() = default;

int RunProgram(const std::string& path, const std::vector<std::string>& arguments, std::error_code& error) {
  std::vector<std::string> items{path};
  items.insert(items.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once items is complete, since growing it could move the strings. The
  // path itself serves as argv[0].
  for (auto& item : items) argv.push_back(item.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error code rather than setting errno. error is written only on
  // failure, so clear it before the call.
  if (const int fault = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ); fault != 0) {
    error = std::error_code(fault, std::generic_category());
    return -1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::error_code(errno, std::generic_category());
      return -1;
    }
  }
  // Without WUNTRACED, waitpid reports only an ended child, so what did not exit was killed by a
  // signal: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string LocalIPv4Address() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.data(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  const std::string result = shared::FirstIPv4<sockaddr_in>(found, AF_INET);
  ::freeaddrinfo(found);
  return result;
}

}  // namespace mmszolt::platform

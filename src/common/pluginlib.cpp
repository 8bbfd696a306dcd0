#include "mmszolt/pluginlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace mmszolt {

namespace {

template <typename Fn>
void Resolve(void* handle, const char* name, Fn& fn) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("SPMMSZOLT.so has no export ") + name);
  fn = reinterpret_cast<Fn>(symbol);
}

}  // namespace

TPluginLibrary::TPluginLibrary(const std::string& path) {
  if (!std::filesystem::exists(path)) throw std::runtime_error("plug-in not found: " + path);
  Handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) throw std::runtime_error(std::string("cannot load the plug-in: ") + ::dlerror());
  try {
#define MMSZOLT_RESOLVE(name) Resolve(Handle, #name, name)
    MMSZOLT_RESOLVE(StartMMSZOLTSendThread);
    MMSZOLT_RESOLVE(MMSZOLTSendThreadIsRun);
    MMSZOLT_RESOLVE(GetMMSZOLTSendCount);
    MMSZOLT_RESOLVE(StopMMSZOLTSendThread);
    MMSZOLT_RESOLVE(FreeMMSZOLTSendThread);
    MMSZOLT_RESOLVE(StartSPMMSZOLTReceiveThread);
    MMSZOLT_RESOLVE(SPMMSZOLTReceiveThreadIsRun);
    MMSZOLT_RESOLVE(GetSPMMSZOLTUpCount);
    MMSZOLT_RESOLVE(GetSPMMSZOLTFailCount);
    MMSZOLT_RESOLVE(EndSPMMSZOLTReceiveThread);
    MMSZOLT_RESOLVE(FreeSPMMSZOLTReceiveThread);
    MMSZOLT_RESOLVE(GetMMSZOLTPipe);
    MMSZOLT_RESOLVE(MMSZOLTUseSend);
    MMSZOLT_RESOLVE(MMSZOLTProcessFail);
    MMSZOLT_RESOLVE(MMSZOLTSet);
    MMSZOLT_RESOLVE(GetMMSZOLTVersion);
    MMSZOLT_RESOLVE(CheckMMSZOLTVersion);
#undef MMSZOLT_RESOLVE
  } catch (...) {
    Unload();
    throw;
  }
}

TPluginLibrary::~TPluginLibrary() { Unload(); }

void TPluginLibrary::Unload() {
  if (Handle != nullptr) ::dlclose(Handle);
  Handle = nullptr;
}

void* TPluginLibrary::Symbol(const char* name) const { return Handle ? ::dlsym(Handle, name) : nullptr; }

std::string ExecutableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

}  // namespace mmszolt

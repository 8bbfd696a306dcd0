// Loads a built SPMMSZOLT.so with dlopen and resolves its 17 exports by name;
// an export the module lacks stays null. The module is unloaded when the
// loader goes (its configuration object is freed then).
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "mmszolt/exports.h"

namespace mmszolt::testplugin {

class TPluginLoader {
 public:
  explicit TPluginLoader(const std::string& path) : Handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (Handle == nullptr) throw std::runtime_error("dlopen " + path + ": " + ::dlerror());
    Resolve(StartMMSZOLTSendThread, "StartMMSZOLTSendThread");
    Resolve(MMSZOLTSendThreadIsRun, "MMSZOLTSendThreadIsRun");
    Resolve(GetMMSZOLTSendCount, "GetMMSZOLTSendCount");
    Resolve(StopMMSZOLTSendThread, "StopMMSZOLTSendThread");
    Resolve(FreeMMSZOLTSendThread, "FreeMMSZOLTSendThread");
    Resolve(StartSPMMSZOLTReceiveThread, "StartSPMMSZOLTReceiveThread");
    Resolve(SPMMSZOLTReceiveThreadIsRun, "SPMMSZOLTReceiveThreadIsRun");
    Resolve(GetSPMMSZOLTUpCount, "GetSPMMSZOLTUpCount");
    Resolve(GetSPMMSZOLTFailCount, "GetSPMMSZOLTFailCount");
    Resolve(EndSPMMSZOLTReceiveThread, "EndSPMMSZOLTReceiveThread");
    Resolve(FreeSPMMSZOLTReceiveThread, "FreeSPMMSZOLTReceiveThread");
    Resolve(GetMMSZOLTPipe, "GetMMSZOLTPipe");
    Resolve(MMSZOLTUseSend, "MMSZOLTUseSend");
    Resolve(MMSZOLTProcessFail, "MMSZOLTProcessFail");
    Resolve(MMSZOLTSet, "MMSZOLTSet");
    Resolve(GetMMSZOLTVersion, "GetMMSZOLTVersion");
    Resolve(CheckMMSZOLTVersion, "CheckMMSZOLTVersion");
  }
  ~TPluginLoader() { ::dlclose(Handle); }
  TPluginLoader(const TPluginLoader&) = delete;
  TPluginLoader& operator=(const TPluginLoader&) = delete;

  // Any symbol of the module by name, or null.
  void* Symbol(const char* name) const { return ::dlsym(Handle, name); }

  exports::StartThreadFn StartMMSZOLTSendThread = nullptr;
  exports::BoolFn MMSZOLTSendThreadIsRun = nullptr;
  exports::CountFn GetMMSZOLTSendCount = nullptr;
  exports::VoidFn StopMMSZOLTSendThread = nullptr;
  exports::VoidFn FreeMMSZOLTSendThread = nullptr;
  exports::StartThreadFn StartSPMMSZOLTReceiveThread = nullptr;
  exports::BoolFn SPMMSZOLTReceiveThreadIsRun = nullptr;
  exports::CountFn GetSPMMSZOLTUpCount = nullptr;
  exports::CountFn GetSPMMSZOLTFailCount = nullptr;
  exports::VoidFn EndSPMMSZOLTReceiveThread = nullptr;
  exports::VoidFn FreeSPMMSZOLTReceiveThread = nullptr;
  exports::GetPipeFn GetMMSZOLTPipe = nullptr;
  exports::BoolFn MMSZOLTUseSend = nullptr;
  exports::BoolFn MMSZOLTProcessFail = nullptr;
  exports::SetFn MMSZOLTSet = nullptr;
  exports::GetVersionFn GetMMSZOLTVersion = nullptr;
  exports::CheckVersionFn CheckMMSZOLTVersion = nullptr;

 private:
  template <typename Fn>
  void Resolve(Fn& target, const char* name) {
    target = reinterpret_cast<Fn>(::dlsym(Handle, name));
  }

  void* Handle;
};

// The SPMMSZOLT.so of this build: MMSZOLT_PLUGIN_PATH when the test was compiled
// with it, otherwise from the MMSZOLT_BUILD_DIR that CTest sets.
inline std::string PluginPath() {
#ifdef MMSZOLT_PLUGIN_PATH
  return MMSZOLT_PLUGIN_PATH;
#else
  const char* dir = std::getenv("MMSZOLT_BUILD_DIR");
  if (dir == nullptr) throw std::runtime_error("MMSZOLT_BUILD_DIR is not set");
  return std::string(dir) + "/SPMMSZOLT.so";
#endif
}

}  // namespace mmszolt::testplugin

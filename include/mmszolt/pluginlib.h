// The host's side of loading the plug-in: SPMMSZOLT.so (dlopen) or
// SPMMSZOLT.dll (LoadLibraryExW) loaded and its 17 exports resolved by name.
// Used by the host program and by tests that drive the built module as the
// host does.
#pragma once

#include <stdexcept>
#include <string>

#include "mmszolt/exports.h"

namespace mmszolt {

class TPluginLibrary {
 public:
  // Throws std::runtime_error naming the file or the missing export.
  explicit TPluginLibrary(const std::string& path);
  ~TPluginLibrary();
  TPluginLibrary(const TPluginLibrary&) = delete;
  TPluginLibrary& operator=(const TPluginLibrary&) = delete;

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

  // Unloads the module (its configuration object is freed); idempotent.
  void Unload();
  // Any symbol of the module by name, or null.
  void* Symbol(const char* name) const;

 private:
  void* Handle = nullptr;
};

// Directory of the running executable, without a trailing separator.
std::string ExecutableDir();

}  // namespace mmszolt

/*
 * Loads the plug-in's shared library and binds its exported functions to the object's function
 * pointers by name. Construction either binds them all or throws, so callers of a built object
 * need not test single pointers. The pointers lead into the loaded module and are usable only
 * while this object lives.
 */
#include "mmszolt/pluginlib.h"

#include "platform/platform.h"

namespace mmszolt {

namespace {

template <typename Fn>
void Resolve(void* handle, const char* name, Fn& fn) {
  void* symbol = platform::ModuleSymbol(handle, name);
  if (symbol == nullptr)
    throw std::runtime_error(std::string("SPMMSZOLT") + platform::SharedLibrarySuffix + " has no export " + name);
  fn = reinterpret_cast<Fn>(symbol);
}

}  // namespace

TPluginLibrary::TPluginLibrary(const std::string& path) {
  if (!platform::Exists(path)) throw std::runtime_error("plug-in not found: " + path);
  std::string error;
  Handle = platform::LoadModule(path, error);
  if (Handle == nullptr) throw std::runtime_error("cannot load the plug-in: " + error);
  // The destructor does not run for an object whose constructor throws, so the module is unloaded
  // here before the exception goes on.
  try {
// One token serves as both export name and member name, so the two cannot drift apart.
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
  platform::UnloadModule(Handle);
  Handle = nullptr;
}

void* TPluginLibrary::Symbol(const char* name) const { return platform::ModuleSymbol(Handle, name); }

std::string ExecutableDir() { return platform::ExecutableDir(); }

}  // namespace mmszolt

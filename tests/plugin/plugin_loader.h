// The built SPMMSZOLT.so loaded as the host loads it (mmszolt::TPluginLibrary:
// dlopen and the 17 exports resolved by name; a missing export is an error).
// The module is unloaded when the loader goes (its configuration object is
// freed then).
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "mmszolt/pluginlib.h"

namespace mmszolt::testplugin {

using TPluginLoader = TPluginLibrary;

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

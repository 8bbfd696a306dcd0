// The module object of the loaded library. A function-local static: made by
// the first export that needs it, destroyed at unload (dlclose) or at process
// exit, whichever comes first.
#include "plugin/module.h"

namespace mmszolt::plugin {

TModule& Module() {
  static TModule module(config::DefaultIniPath());
  return module;
}

}  // namespace mmszolt::plugin

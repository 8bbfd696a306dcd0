#include "plugin/module.h"

namespace mmszolt::plugin {

std::uint32_t OwnerWindow = 0;

}  // namespace mmszolt::plugin

#include "plugin/module.h"

#include <memory>

namespace mmszolt::plugin {

namespace {

// Created while the module loads, before any export can be called, and
// destroyed while it unloads. The thread groups are not module statics: the
// host frees them through their free exports before it unloads the module.
const std::unique_ptr<config::TMMSZOLTConfig> TheConfig =
    std::make_unique<config::TMMSZOLTConfig>(config::DefaultIniPath());

}  // namespace

std::uint32_t OwnerWindow = 0;

config::TMMSZOLTConfig& Config() { return *TheConfig; }

}  // namespace mmszolt::plugin

// The package version check: the plug-in works only with a release of the
// service database's pkg_sms_send published on or after RequiredPackageDate.
#pragma once

#include <cstdint>
#include <string_view>

#include "mmszolt/host.h"

namespace mmszolt::plugin {

inline constexpr char PluginVersion[] = "1.0.3.2";
inline constexpr char PluginReleaseDate[] = "20120628";
inline constexpr char RequiredPackageDate[] = "20110929";
inline constexpr char VersionText[] = "1.0.3.2;20120628";

// Whether a published date (yyyymmdd text) is recent enough: a byte-wise,
// unsigned comparison of the texts, a proper prefix being the smaller.
bool PublishedDateFits(std::string_view publishedDate);

// Asks the service database on the host's own connection for the package's
// publication date and compares it. A mismatch is logged; an error while asking
// is shown in a message box owned by the owner window and logged. Never closes
// or reopens the host's connection. Returns true only for a recent package.
bool CheckPackageVersion(std::uint32_t ownerWindow, THostContext& host);

}  // namespace mmszolt::plugin

// Attachments learn their serial by reading the largest SerialNo of
// SM_MMS_Blob right after their insert. That is the upload's own row only if no
// other worker inserts in between, so every worker of this process that writes
// to one gateway holds that gateway's lock around the upload and its read-back.
#pragma once

#include <mutex>
#include <string>

namespace mmszolt {

// The process-wide lock of the gateway database that the connection string
// reaches. Strings that differ only in key case, key order, blanks or the
// credentials name the same gateway and get the same lock. The reference stays
// valid for the life of the process.
std::mutex& GatewayBlobLock(const std::string& gatewayConnStr);

}  // namespace mmszolt

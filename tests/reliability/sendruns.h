// Filling the service database with many messages at once and checking,
// after a run, that each ended exactly one way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mmszolt::reliability {

// Inserts count pending messages spread over channels 1..channels, message i
// (first + 1 to first + count) with the mobile "139" followed by i in eight
// digits and one text frame.
void FillPending(const std::string& service, int count, int channels, int first = 0);

// How a run ended, from the two databases.
struct TRunTally {
  std::int64_t Archived = 0;         // archive rows
  std::int64_t ArchivedTwice = 0;    // messages with more than one archive row
  std::int64_t HandedBack = 0;       // pending again (state 0)
  std::int64_t Stranded = 0;         // handed to a worker and never archived or handed back
  std::int64_t Resends = 0;          // resend calls in all
  std::int64_t GatewaySends = 0;     // send rows in the gateway
  std::int64_t DeliveredTwice = 0;   // mobiles with more than one send row
  std::int64_t GatewayLists = 0;     // list rows in the gateway
  std::int64_t ListSerialTwice = 0;  // send serials with more than one list row
};
TRunTally Tally(const std::string& service, const std::string& gateway);
std::string Describe(const TRunTally& t);

}  // namespace mmszolt::reliability

#include "statusclient.h"

#include <regex>

#ifdef MMSZOLT_WITH_STATUS_CLIENT
#include <httplib.h>

#include <nlohmann/json.hpp>
#endif

namespace mmszolt::host {

void TStatusClient::See(const std::string& line) {
  // http://HOST:PORT/ or http://[IPv6]:PORT/
  static const std::regex announced(R"(status page on http://(\[([^\]]+)\]|[^/:]+):([0-9]+)/)");
  std::smatch match;
  if (!std::regex_search(line, match, announced)) return;
  Host = match[2].matched ? match[2].str() : match[1].str();
  // A page on every address is asked on loopback.
  if (Host == "0.0.0.0") Host = "127.0.0.1";
  if (Host == "::") Host = "::1";
  Port = std::stoi(match[3]);
}

void TStatusClient::Fill([[maybe_unused]] std::map<std::int32_t, TChannelSeen>& channels) {
#ifdef MMSZOLT_WITH_STATUS_CLIENT
  if (Port == 0) return;
  try {
    httplib::Client client(Host, Port);
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(1, 0);
    const auto answer = client.Get("/status");
    if (!answer || answer->status != 200) return;
    const auto status = nlohmann::json::parse(answer->body);
    for (const auto& c : status.at("channels")) {
      TChannelSeen& seen = channels[c.at("pipe").get<std::int32_t>()];
      if (!c.contains("submitted")) continue;  // a channel only the queue knows
      seen.Processed = c.at("submitted").get<std::int64_t>() + c.at("handed_back").get<std::int64_t>() +
                       c.at("archived_without_frames").get<std::int64_t>();
      seen.FailureReports = c.at("failure_reports").get<std::int64_t>();
    }
  } catch (const std::exception&) {
    // the line goes without the page's counts this time
  }
#endif
}

}  // namespace mmszolt::host

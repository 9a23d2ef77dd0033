// One HTTP GET, bound to a chosen local address.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::platform {

struct HttpResponse {
  int status = 0;
  std::string status_text;  // code and reason, e.g. "404 Not Found"
  std::string body;
};

// The status text ("404 Not Found") of one header line as the client hands
// it over, line end included; nullopt when it is not a status line. A
// redirect chain has several: the last one is the final response's.
std::optional<std::string_view> StatusTextOf(std::string_view line);

// GET `url` from `local_ip` (empty: the system chooses), no proxy, at most 10
// redirects, gzip offered and decoded. `limit` bounds the whole exchange
// (scaled by the machine's clock, never below one second); nullopt: none.
// Transport failures are errors; any status is a response.
Result<HttpResponse> HttpGet(std::string_view url, std::string_view local_ip,
                             std::optional<std::chrono::milliseconds> limit);

}  // namespace brivel::platform

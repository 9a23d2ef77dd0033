// One HTTP GET, bound to a chosen local address.
#pragma once

#include <chrono>
#include <cstddef>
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

// GET `url` from `local_ip` (empty: the system chooses), no proxy, gzip
// offered and decoded. At most 10 redirects, each on the scheme, host and
// port of `url`: one that leaves them is refused (ERROR_HTTP_REDIRECT_FAILED).
// `limit` bounds the whole exchange (scaled by the machine's clock, never
// below one second); nullopt: none. A decoded body over `max_body` bytes, or
// response headers over 64 KiB, end the exchange with "response too large".
// Transport failures are errors; any status is a response. Never throws.
Result<HttpResponse> HttpGet(std::string_view url, std::string_view local_ip,
                             std::optional<std::chrono::milliseconds> limit, size_t max_body);

}  // namespace brivel::platform

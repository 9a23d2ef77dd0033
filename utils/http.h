// HTTP GET from a chosen local address, and the machine's IPv4 addresses.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/network.h"

namespace brivel::utils {

// GET `url` from `local_ip` (empty: the system chooses), with a 5-second
// limit on the whole exchange. Returns the body for status 200; any other
// status fails with the status line, a blank and the body ("404 Not Found
// abc"); transport failures are returned as the HTTP client gives them.
Result<std::string> HTTPGet(std::string_view url, std::string_view local_ip);

// As HTTPGet, without any time limit.
Result<std::string> HTTPBlockGet(std::string_view url, std::string_view local_ip);

// As HTTPGet, with `limit` (agent time) on the whole exchange.
Result<std::string> HTTPGetWithin(std::string_view url, std::string_view local_ip, std::chrono::milliseconds limit);

// The IPv4 addresses among `addresses` that are not loopback, in order, as
// dotted text (IPv4-mapped ones included).
std::vector<std::string> FilterLocalIps(const std::vector<platform::InterfaceAddress>& addresses);

// The machine's non-loopback IPv4 addresses in the platform's order; the
// platform's listing error as is.
Result<std::vector<std::string>> GetLocalIps();

}  // namespace brivel::utils

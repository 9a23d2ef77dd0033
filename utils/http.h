// HTTP GET from a chosen local address, and the machine's IPv4 addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/network.h"

namespace brivel::utils {

// What a body may hold once decoded. A metadata value is a name, an address
// or a short list; user data is a script, and clouds cap it far lower.
inline constexpr size_t kMaxValueBytes = 64 * 1024;
inline constexpr size_t kMaxUserDataBytes = 1024 * 1024;

// GET `url` from `local_ip` (empty: the system chooses), with a 5-second
// limit on the whole exchange. Returns the body for status 200; any other
// status fails with the status line, a blank and the body ("404 Not Found
// abc"); transport failures are returned as the HTTP client gives them. A
// body over `max_body` fails the request ("response too large"), and so
// does a redirect that leaves the URL's scheme, host or port.
Result<std::string> HTTPGet(std::string_view url, std::string_view local_ip, size_t max_body = kMaxValueBytes);

// As HTTPGet, with `limit` (agent time) on the whole exchange.
Result<std::string> HTTPGetWithin(std::string_view url, std::string_view local_ip, std::chrono::milliseconds limit,
                                  size_t max_body = kMaxValueBytes);

// The IPv4 addresses among `addresses` that are not loopback, in order, as
// dotted text (IPv4-mapped ones included).
std::vector<std::string> FilterLocalIps(const std::vector<platform::InterfaceAddress>& addresses);

// The machine's non-loopback IPv4 addresses in the platform's order; the
// platform's listing error as is.
Result<std::vector<std::string>> GetLocalIps();

}  // namespace brivel::utils

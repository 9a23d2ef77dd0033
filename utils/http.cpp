/*
 * Fetches URLs over HTTP and lists the machine's usable IPv4 addresses. Both GET functions share
 * one helper and differ only in where the time limit comes from. The address filter is separate
 * from the system listing, so it also works on a list supplied by the caller.
 */
#include "utils/http.h"

#include <chrono>

#include "platform/http.h"

namespace brivel::utils {
namespace {

constexpr std::chrono::milliseconds kGetLimit{5000};

Result<std::string> Get(std::string_view url, std::string_view local_ip, std::chrono::milliseconds limit,
                        size_t max_body) {
  auto response = platform::HttpGet(url, local_ip, limit, max_body);
  if (!response.ok()) return response.error();
  auto& r = response.value();
  // Other success codes, such as 204, count as failures too. The body goes into the error text,
  // since servers often explain the failure there.
  if (r.status != 200) return Error::Text(r.status_text + " " + r.body);
  return std::move(r.body);
}

}  // namespace

Result<std::string> HTTPGet(std::string_view url, std::string_view local_ip, size_t max_body) {
  return Get(url, local_ip, kGetLimit, max_body);
}

Result<std::string> HTTPGetWithin(std::string_view url, std::string_view local_ip, std::chrono::milliseconds limit,
                                  size_t max_body) {
  return Get(url, local_ip, limit, max_body);
}

std::vector<std::string> FilterLocalIps(const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) {
    if (a.ipv4 && !a.loopback) out.push_back(a.text);
  }
  return out;
}

Result<std::vector<std::string>> GetLocalIps() {
  auto addresses = platform::ListInterfaceAddresses();
  if (!addresses.ok()) return addresses.error();
  return FilterLocalIps(addresses.value());
}

}  // namespace brivel::utils

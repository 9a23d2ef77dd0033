// Interface addresses through the IP helper API; a test build may list its
// own instead, so that a test reaches a server on loopback.
#include "platform/network.h"

// winsock2 must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/win32/test_settings.h"
#include "platform/win32/win32_util.h"

namespace brivel::platform {
namespace {

std::string Ipv4Text(const uint8_t* b) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

bool IsV4Mapped(const uint8_t* b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

bool IsV6Loopback(const uint8_t* b) {
  for (int i = 0; i < 15; ++i) {
    if (b[i] != 0) return false;
  }
  return b[15] == 1;
}

std::optional<InterfaceAddress> Describe(const SOCKADDR* sa) {
  if (sa == nullptr) return std::nullopt;
  InterfaceAddress a;
  if (sa->sa_family == AF_INET) {
    const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    a.text = Ipv4Text(b);
    a.ipv4 = true;
    a.loopback = b[0] == 127;
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    if (IsV4Mapped(b)) {
      a.text = Ipv4Text(b + 12);
      a.ipv4 = true;
      a.loopback = b[12] == 127;
      return a;
    }
    char buf[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, b, buf, sizeof(buf)) == nullptr) return std::nullopt;
    a.text = buf;
    a.loopback = IsV6Loopback(b);
    return a;
  }
  return std::nullopt;
}

// The test settings' addresses: IPv4 texts, each one of the machine's own
// non-loopback addresses wherever it lies, as on the emulated machine.
Result<std::vector<InterfaceAddress>> ConfiguredAddresses(const std::vector<std::string>& texts) {
  std::vector<InterfaceAddress> out;
  for (const std::string& text : texts) {
    in_addr v4{};
    if (InetPtonA(AF_INET, text.c_str(), &v4) != 1)
      return win32::SystemError(ERROR_INVALID_PARAMETER, "machine.json localIps", text);
    out.push_back(InterfaceAddress{Ipv4Text(reinterpret_cast<const uint8_t*>(&v4)), true, false});
  }
  return out;
}

}  // namespace

Result<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  if (const auto& configured = win32::GetTestSettings().local_ips) return ConfiguredAddresses(*configured);
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<uint8_t> buf;
  ULONG st = ERROR_BUFFER_OVERFLOW;
  // The table may grow between calls; a few rounds settle it.
  for (int round = 0; round < 4 && st == ERROR_BUFFER_OVERFLOW; ++round) {
    buf.resize(size);
    st = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                              &size);
  }
  std::vector<InterfaceAddress> out;
  if (st == ERROR_NO_DATA) return out;
  if (st != ERROR_SUCCESS) return win32::SystemError(st, "GetAdaptersAddresses");
  for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); ad != nullptr; ad = ad->Next) {
    for (auto* u = ad->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (auto a = Describe(u->Address.lpSockaddr)) out.push_back(std::move(*a));
    }
  }
  return out;
}

}  // namespace brivel::platform

// Interface addresses of the emulated machine: machine.json "localIps" when
// given, so tests can give the machine several addresses on loopback;
// otherwise the host's own interfaces.
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

std::string Ipv4Text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

// An IPv6 address; a mapped IPv4 one is reported as that IPv4 address, in
// dotted form, as the platform's listing of IPv4 addresses expects.
InterfaceAddress FromIpv6(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    in_addr v4;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    bool loopback = (a.s6_addr[12] == 127);
    return {Ipv4Text(v4), true, loopback};
  }
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, buf, sizeof(buf));
  return {buf, false, IN6_IS_ADDR_LOOPBACK(&a) != 0};
}

// A localIps entry: an IPv4 text is one of the machine's own non-loopback
// addresses, wherever it lies; an IPv6 text is classified as usual.
Result<InterfaceAddress> FromSetting(const std::string& text) {
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return InterfaceAddress{Ipv4Text(v4), true, false};
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return FromIpv6(v6);
  return Error::System(win_error::kInvalidParameter,
                       "machine.json localIps: not an IP address: " + text);
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

Result<std::vector<InterfaceAddress>> HostAddresses() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return posix::ErrnoError(errno, "getifaddrs", "");
  std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  std::vector<InterfaceAddress> out;
  for (ifaddrs* i = raw; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    bool loopback_if = (i->ifa_flags & IFF_LOOPBACK) != 0;
    if (i->ifa_addr->sa_family == AF_INET) {
      in_addr a;
      std::memcpy(&a, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, sizeof(a));
      bool loopback = loopback_if || (ntohl(a.s_addr) >> 24) == 127;
      out.push_back({Ipv4Text(a), true, loopback});
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      in6_addr a;
      std::memcpy(&a, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, sizeof(a));
      InterfaceAddress addr = FromIpv6(a);
      addr.loopback = addr.loopback || loopback_if;
      out.push_back(std::move(addr));
    }
  }
  return out;
}

}  // namespace

Result<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  const auto& configured = posix::Machine::Get().settings().local_ips;
  if (!configured) return HostAddresses();
  std::vector<InterfaceAddress> out;
  for (const auto& text : *configured) {
    auto addr = FromSetting(text);
    if (!addr.ok()) return addr.error();
    out.push_back(std::move(addr).value());
  }
  return out;
}

}  // namespace brivel::platform

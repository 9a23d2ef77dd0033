// Addresses of the machine's network interfaces.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace brivel::platform {

struct InterfaceAddress {
  std::string text;        // dotted decimal, or IPv6 text
  bool ipv4 = false;       // IPv4, or IPv4 held in IPv6-mapped form
  bool loopback = false;
};

// The addresses in the order the platform lists them.
Result<std::vector<InterfaceAddress>> ListInterfaceAddresses();

}  // namespace brivel::platform

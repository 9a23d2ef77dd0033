/*
 * Runs the address listing on a machine whose localIps setting is mixed, malformed or absent.
 * Activate comes after the settings in each case, and GetLocalIps is then checked for what it
 * filters, converts and passes on as an error.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/network.h"
#include "platform/win_errors.h"
#include "tests/support/test_machine.h"
#include "utils/http.h"

namespace brivel::utils {
namespace {

using testing::TestMachine;

bool IsDottedIpv4(const std::string& text) {
  std::istringstream in(text);
  int parts = 0;
  for (std::string part; std::getline(in, part, '.'); ++parts) {
    // The length and digit checks must come before std::stoi, which would throw on a part without
    // digits or with too large a number.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255)
      return false;
  }
  // getline yields no empty part after a final dot, so "1.2.3.4." also counts four parts and needs
  // the second test. Empty text has no parts, so back() is not reached.
  return parts == 4 && text.back() != '.';
}

TEST(GetLocalIps, KeepsIpv4AndMappedIpv4WithoutLoopbackInOrder) {
  TestMachine machine;
  // Dotted addresses of the machine count as its own, even in 127.0.0.0/8.
  machine.settings()["localIps"] = {"127.0.0.3", "::1", "fe80::1", "10.0.0.5", "::ffff:192.168.1.9",
                                    "::ffff:127.0.0.1", "2001:db8::7"};
  machine.Activate();
  auto ips = GetLocalIps();
  ASSERT_TRUE(ips.ok()) << ips.error().message();
  EXPECT_EQ(ips.value(), (std::vector<std::string>{"127.0.0.3", "10.0.0.5", "192.168.1.9"}));
}

TEST(GetLocalIps, ReturnsTheListingErrorAsIs) {
  TestMachine machine;
  machine.settings()["localIps"] = {"10.0.0.5", "ten.zero"};
  machine.Activate();
  auto ips = GetLocalIps();
  ASSERT_FALSE(ips.ok());
  EXPECT_EQ(ips.error().system_code(), win_error::kInvalidParameter);
  EXPECT_NE(ips.error().message().find("ten.zero"), std::string::npos);
}

TEST(GetLocalIps, HostInterfacesWithoutLocalIpsSetting) {
  TestMachine machine;
  machine.Activate();
  auto all = platform::ListInterfaceAddresses();
  ASSERT_TRUE(all.ok()) << all.error().message();
  bool host_loopback = false;
  for (const auto& a : all.value()) host_loopback = host_loopback || (a.text == "127.0.0.1" && a.loopback);
  EXPECT_TRUE(host_loopback) << "the host's lo interface should be listed as loopback";

  auto ips = GetLocalIps();
  ASSERT_TRUE(ips.ok()) << ips.error().message();
  for (const auto& ip : ips.value()) {
    EXPECT_TRUE(IsDottedIpv4(ip)) << ip;
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  }
}

}  // namespace
}  // namespace brivel::utils

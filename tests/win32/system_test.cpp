// Facts of the running system, code pages, libraries, privileges, addresses,
// the serial port and the clock, as wine's Windows reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/network.h"
#include "platform/privilege.h"
#include "platform/serial.h"
#include "platform/service_manager.h"
#include "platform/system_info.h"
#include "platform/text_encoding.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

// Takes unsigned char because std::tolower is undefined for negative values, which a plain char
// holds for bytes from 0x80 up.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(SystemInfo, WindowsFacts) {
  auto dir = SystemDirectory();
  ASSERT_TRUE(dir.ok());
  // Compared in lower case since Windows paths ignore case and the spelling returned may vary.
  EXPECT_EQ(Lower(dir.value()), "c:\\windows\\system32");
  EXPECT_NE(SystemDefaultLcid(), 0u);
  auto host = PhysicalDnsHostName();
  ASSERT_TRUE(host.ok()) << host.error().message();
  EXPECT_FALSE(host.value().empty());
  EXPECT_FALSE(MetadataServerOverride().has_value());
  EXPECT_GT(ProcessId(), 0u);
  // Leaf 0 names the processor's vendor in twelve printable bytes.
  CpuidRegisters r = Cpuid(0);
  // For leaf 0, eax is the highest basic leaf the processor supports, and ebx holds the first four
  // vendor characters.
  EXPECT_GT(r.eax, 0u);
  EXPECT_NE(r.ebx, 0u);
}

TEST(TextEncoding, GbkToUtf8) {
  // Input that GBK cannot decode is no error: the bad byte or the cut character becomes U+FFFD (EF
  // BF BD) and the rest is still converted. The literal "a\xFF" "b" is split because a hex escape
  // takes as many hex digits as follow it, and b is one.
  struct Case {
    std::string gbk, utf8;
  } cases[] = {
      {"", ""},
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},           // 你好
      {"ok \xB3\xC9\xB9\xA6.", "ok \xE6\x88\x90\xE5\x8A\x9F."},  // 成功
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                        // no such byte
      {"\xC4\xE3\xBA", "\xE4\xBD\xA0\xEF\xBF\xBD"},              // cut character
  };
  for (const auto& c : cases) {
    auto r = GbkToUtf8(c.gbk);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c.utf8) << c.gbk;
  }
  // U+1F600 lies outside the basic plane, so the round trip passes through a surrogate pair: x,
  // U+4F60 and two surrogates make four UTF-16 units.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("x\xE4\xBD\xA0\xF0\x9F\x98\x80")), "x\xE4\xBD\xA0\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xBD\xA0"), u"\u4F60");
}

TEST(DynamicLibraryTest, LoadsAndResolves) {
  auto missing = DynamicLibrary::Load("libfwcfg-absent.dll");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().system_code(), win_error::kModNotFound);

  auto k32 = DynamicLibrary::Load("kernel32.dll");
  ASSERT_TRUE(k32.ok()) << k32.error().message();
  auto fn = k32.value().Symbol("GetCurrentProcessId");
  ASSERT_TRUE(fn.ok());
  // The type has to repeat the export's real signature and calling convention, as nothing checks
  // the cast.
  auto pid = reinterpret_cast<unsigned long(__stdcall*)()>(fn.value());
  EXPECT_EQ(pid(), ProcessId());
  EXPECT_EQ(k32.value().Symbol("FwCfg_Open").error().system_code(), win_error::kProcNotFound);
  // The library handle has to travel with the move, so a lookup through the new object still
  // works.
  DynamicLibrary moved = std::move(k32.value());
  EXPECT_TRUE(moved.Symbol("GetTickCount").ok());
}

TEST(Privileges, LookUpAndAdjust) {
  auto luid = LookupPrivilegeValue("SeRestorePrivilege");
  ASSERT_TRUE(luid.ok()) << luid.error().message();
  EXPECT_EQ(LookupPrivilegeValue("SeNoSuchPrivilege").error().system_code(), win_error::kNoSuchPrivilege);
  auto token = ProcessToken::OpenCurrent();
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_TRUE(token.value().AdjustPrivilege(luid.value(), kSePrivilegeEnabled).ok());
  // Attributes of 0 disable the privilege again. The token belongs to the whole process, so it
  // would otherwise stay enabled for the tests that run later.
  EXPECT_TRUE(token.value().AdjustPrivilege(luid.value(), 0).ok());
}

TEST(Network, LoopbackIsListedAndMarked) {
  auto addrs = ListInterfaceAddresses();
  ASSERT_TRUE(addrs.ok()) << addrs.error().message();
  bool loopback = false;
  for (const auto& a : addrs.value()) {
    EXPECT_FALSE(a.text.empty());
    if (a.text == "127.0.0.1") {
      loopback = true;
      EXPECT_TRUE(a.ipv4);
      EXPECT_TRUE(a.loopback);
    }
    // ::1 is checked if listed but not required, since a machine may run without IPv6.
    if (a.text == "::1") {
      EXPECT_TRUE(a.loopback && !a.ipv4);
    }
  }
  EXPECT_TRUE(loopback);
}

TEST(Serial, MissingPort) {
  auto port = SerialDevice::Open("\\\\.\\COM250");
  ASSERT_FALSE(port.ok());
  EXPECT_NE(port.error().system_code(), 0u);
}

TEST(ServiceManager, ClientErrors) {
  // wine's service manager answers; a service that is not there is 1060.
  auto h = ServiceHandle::Open("brivel-no-such-service");
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().system_code(), win_error::kServiceDoesNotExist);
  // The answer itself depends on how the tests are started, so success is enough here.
  EXPECT_TRUE(IsInteractiveSession().ok());
}

TEST(Clock, LocalMidnightBeginsTheLocalDay) {
  TimePoint now = Now();
  TimePoint midnight = LocalMidnight(now);
  EXPECT_LE(midnight, now);
  // 25 hours rather than 24, for the day the clocks go back: at 23:59 on such a day, local
  // midnight is 24 hours 59 minutes ago.
  EXPECT_GT(midnight, now - std::chrono::hours(25));
  LocalTime m = ToLocalTime(midnight);
  LocalTime n = ToLocalTime(now);
  EXPECT_EQ(m.hour, 0);
  EXPECT_EQ(m.minute, 0);
  EXPECT_EQ(m.second, 0);
  EXPECT_EQ(m.day, n.day);
  EXPECT_GE(n.year, 2024);
  EXPECT_EQ(ScaleWait(std::chrono::milliseconds(1234)).count(), 1234);
  EXPECT_EQ(ScaleLimit(std::chrono::milliseconds(5000)).count(), 5000);
}

}  // namespace
}  // namespace brivel::platform

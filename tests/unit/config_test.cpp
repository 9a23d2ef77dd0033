/*
 * Checks three text rules that need no machine or registry set up: a product name gives the
 * version, driver folder and support flag, a build label gives the architecture, and a
 * RuntimeConfig gives its printed form.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/guest_os.h"

namespace brivel::config {
namespace {

// Order matters because names overlap: "2008 R2" must give win7 before the plain 2008 rule can
// give 2008 and Wlh. An empty name, or one spelt with the letter O as in "2O19", falls through to
// 2019 and win10 with support false, so support tells a real 2019 from the fallback.
TEST(ClassifyProduct, FirstMatchingRuleWins) {
  struct Case {
    const char* product;
    const char* version;
    const char* driver_dir;
    bool support;
  } cases[] = {
      {"Windows Server 2003 Enterprise", "2003", "Wnet", false},
      {"Windows Server 2008 R2 Enterprise", "win7", "win7", false},
      {"Windows Server (R) 2008 Datacenter", "2008", "Wlh", false},
      {"Windows 7 Professional", "win7", "win7", false},
      {"Windows 8.1 Pro", "win8", "win8", false},
      {"Windows Server 2012 R2 Datacenter", "2012", "win8", false},
      {"Windows 10 Pro", "win10", "win10", false},
      {"Windows 11 Pro", "win11", "win10", false},
      {"Windows Server 2022 Datacenter", "2022", "win10", true},
      {"Windows Server 2016 Datacenter", "2016", "win10", true},
      {"Windows Server 2019 Datacenter", "2019", "win10", true},
      {"", "2019", "win10", false},
      {"windows server 2O19", "2019", "win10", false},
  };
  for (const auto& c : cases) {
    ReleaseInfo r = ClassifyProduct(c.product);
    EXPECT_EQ(r.version, c.version) << c.product;
    EXPECT_EQ(r.driver_dir, c.driver_dir) << c.product;
    EXPECT_EQ(r.support, c.support) << c.product;
  }
}

// The flag counts only when the label is empty: an x86fre label gives x86 even with the flag true.
TEST(ArchOf, BuildLabExWinsOverSysWow64) {
  EXPECT_EQ(ArchOf("9600.20778.x86fre.winblue_ltsb", true), "x86");
  EXPECT_EQ(ArchOf("17763.1.amd64fre.rs5_release.180914-1434", false), "amd64");
  EXPECT_EQ(ArchOf("", true), "amd64");
  EXPECT_EQ(ArchOf("", false), "x86");
}

TEST(RuntimeConfig, StringForm) {
  RuntimeConfig c;
  c.IsIsoMode = true;
  c.GuestSystemDisk = 'c';
  c.HyperVisorVendorId = "KVMKVMKVM";
  EXPECT_EQ(c.String(), "{IsIsoMode: true; systemdisk: c; HyperVisorVendorId:KVMKVMKVM}");
}

}  // namespace
}  // namespace brivel::config

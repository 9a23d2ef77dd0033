/*
 * Runs a driver case in a prepared machine and hands back what it printed, logged and recorded in
 * one DriverRun.
 */
#include "tests/support/driver_run.h"

#include <gtest/gtest.h>

#include <iostream>

#include "config/config.h"
#include "platform/registry.h"
#include "tests/support/log_capture.h"
#include "utils/reg.h"

namespace brivel::testing {

std::vector<std::string> DriverRun::ResultLines() const {
  std::vector<std::string> lines;
  // An empty line in the middle is kept, but the final newline adds none: "a\n\nb\n" gives "a",
  // "", "b".
  for (size_t at = 0; at < result.size();) {
    size_t end = result.find('\n', at);
    if (end == std::string::npos) end = result.size();
    lines.push_back(result.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

DriverRun RunDriverCase(TestMachine& m, const std::function<void(DriverRun&)>& body) {
  m.Activate();
  UseIsoGuest();
  DriverRun run;
  {
    LogCapture records;
    ::testing::internal::CaptureStdout();
    body(run);
    run.out = ::testing::internal::GetCapturedStdout();
    // Capturing has ended by now, so this reaches the real standard output.
    if (::testing::Test::HasFailure()) std::cout << run.out;  // the failures' own messages
    run.log = records.Text();
  }
  return run;
}

void UseIsoGuest() {
  config::RuntimeConfig c;
  c.IsIsoMode = true;
  c.GuestSystemDisk = 'c';
  c.Arch = "amd64";
  c.DriverDir = "win10";
  c.Version = "2019";
  // The explicit length keeps the three trailing NULs; from the bare literal the string would stop
  // after 9 characters.
  c.HyperVisorVendorId = std::string("KVMKVMKVM\0\0\0", 12);
  c.ProductName = "Windows Server 2019 Datacenter";
  c.SupportStandard = true;
  config::globalCfg = c;
}

bool SystemHiveMounted() {
  return platform::RegistryKey::Open(platform::RootKey::kLocalMachine, utils::kSystemMount, platform::kKeyRead).ok();
}

}  // namespace brivel::testing

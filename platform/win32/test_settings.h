// What a test build of the Windows program takes from the test that starts
// it, as the emulated machine's machine.json gives it on posix: the time
// scale, the metadata address, the interface addresses and the directory of
// the system tools. Only a build configured with BRIVEL_WIN32_TEST_SETTINGS
// reads anything; every other build, the release among them, has the
// defaults below, so nothing outside can redirect a released agent.
// Internal to platform/win32.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brivel::platform::win32 {

struct TestSettings {
  double time_scale = 1;                                // "timeScale"
  std::optional<std::string> metadata_server;           // "metadataServer": host:port
  std::optional<std::vector<std::string>> local_ips;    // "localIps": IPv4 texts
  std::string tool_directory;                           // "toolDirectory": empty: the system directory
};

// The settings of the file machine.json in the directory named by the
// environment variable BRIVEL_MACHINE, read once per process; the defaults
// when either is absent. A test build stops the process with a message on
// standard error and exit code 1 when the file is not valid.
const TestSettings& GetTestSettings();

}  // namespace brivel::platform::win32

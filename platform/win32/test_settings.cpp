/*
 * Supplies the settings a test may impose on the process, loaded once and then shared by
 * reference. In a test build the first GetTestSettings call finds the directory, reads the file
 * and parses it; a missing variable or file gives the defaults, while bad content ends the
 * process. In other builds the same function returns a constant default object and touches neither
 * environment nor file.
 */
#include "platform/win32/test_settings.h"

#include "platform/win32/win32_util.h"

#if defined(BRIVEL_WIN32_TEST_SETTINGS)
#include <cstdio>
#include <nlohmann/json.hpp>
#endif

namespace brivel::platform::win32 {

#if defined(BRIVEL_WIN32_TEST_SETTINGS)
namespace {

std::wstring MachineDirectory() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetEnvironmentVariableW(L"BRIVEL_MACHINE", buf, MAX_PATH + 1);
  // With too small a buffer the call returns the size needed, which is above MAX_PATH, so an
  // overlong value is treated like an unset one.
  return n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

// The whole file; nothing when it cannot be opened.
std::optional<std::string> ReadSettingsFile(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.is_valid()) return std::nullopt;
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(file.get(), buf, sizeof(buf), &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "brivel: test settings: %s\n", why.c_str());
  std::fflush(stderr);
  ExitProcess(1);
}

TestSettings Parse(const std::string& text) {
  TestSettings s;
  // With exceptions switched off, bad syntax gives a discarded value that the next line tests. The
  // get calls below still throw on a wrong type: "timeScale": "2" is a string, so it ends in the
  // catch block.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) Stop("machine.json is not a JSON object");
  try {
    if (j.contains("timeScale")) s.time_scale = j["timeScale"].get<double>();
    if (j.contains("metadataServer")) s.metadata_server = j["metadataServer"].get<std::string>();
    if (j.contains("localIps")) s.local_ips = j["localIps"].get<std::vector<std::string>>();
    if (j.contains("toolDirectory")) s.tool_directory = j["toolDirectory"].get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    Stop(std::string("machine.json: ") + e.what());
  }
  // Zero passes; only values below it stop the process.
  if (s.time_scale < 0) Stop("machine.json: timeScale must not be negative");
  return s;
}

TestSettings Load() {
  const std::wstring dir = MachineDirectory();
  if (dir.empty()) return {};
  auto text = ReadSettingsFile(dir + L"\\machine.json");
  return text ? Parse(*text) : TestSettings{};
}

}  // namespace

const TestSettings& GetTestSettings() {
  // A function-local static is initialised once even when several threads call first, so Load runs
  // a single time.
  static const TestSettings settings = Load();
  return settings;
}
#else
const TestSettings& GetTestSettings() {
  static const TestSettings defaults;
  return defaults;
}
#endif

}  // namespace brivel::platform::win32

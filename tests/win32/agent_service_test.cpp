// The agent itself registered as the service "brivel" in wine's service
// manager: it starts the boot-time process, answers for a while and stops
// its own service.
#include "tests/support/paths.h"
#include "tests/win32/win32_test_util.h"  // windows.h before the tool-help header

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/registry.h"
#include "winservice/service.h"

using brivel::testing::kProg;

namespace brivel {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ImagePathOf(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p == nullptr) return {};
  char buf[MAX_PATH * 2];
  DWORD n = sizeof(buf);
  std::string path = QueryFullProcessImageNameA(p, 0, buf, &n) ? std::string(buf, n) : std::string();
  CloseHandle(p);
  return path;
}

// Ends every process running `exe` and waits for each to go.
void KillProcessesOf(const std::string& exe) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof(e);
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) {
    if (_stricmp(ImagePathOf(e.th32ProcessID).c_str(), exe.c_str()) != 0) continue;
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID);
    if (p == nullptr) continue;
    TerminateProcess(p, 1);
    WaitForSingleObject(p, 10000);
    CloseHandle(p);
  }
  CloseHandle(snap);
}

// Every log file of the agent's data directory on C:, concatenated.
std::string AgentLogs() {
  const std::string dir = kProg + "\\log";
  std::string all;
  auto entries = platform::ListDirectory(dir);
  if (!entries.ok()) return all;
  for (const auto& e : entries.value()) all += platform::ReadFile(dir + "\\" + e.name).value_or("");
  return all;
}

class AgentServiceTest : public win32_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    agent_ = Path("brivel.exe");
    ASSERT_TRUE(CopyFileA(win32_test::AgentPath().c_str(), agent_.c_str(), FALSE)) << GetLastError();
    service_.emplace("brivel", "brivel service", "\"" + agent_ + "\" service");
    ASSERT_NE(service_->handle(), nullptr);
  }
  void TearDown() override {
    service_.reset();
    // The boot-time process would wait for setup for minutes here.
    KillProcessesOf(agent_);
    ScratchDir::TearDown();
  }

  // The state once it is `want`, or the last one seen after `limit`.
  DWORD AwaitState(DWORD want, std::chrono::seconds limit) {
    SERVICE_STATUS s{};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (QueryServiceStatus(service_->handle(), &s) && s.dwCurrentState != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s.dwCurrentState;
  }

  std::string agent_;
  std::optional<win32_test::RegisteredService> service_;
};

TEST_F(AgentServiceTest, LaunchesTheBootRunAndStopsItsOwnService) {
  ASSERT_TRUE(StartServiceA(service_->handle(), 0, nullptr)) << GetLastError();
  EXPECT_EQ(AwaitState(SERVICE_RUNNING, std::chrono::seconds(20)), static_cast<DWORD>(SERVICE_RUNNING));
  // It stops itself after its five seconds; the bound is only a guard.
  EXPECT_EQ(AwaitState(SERVICE_STOPPED, std::chrono::seconds(60)), static_cast<DWORD>(SERVICE_STOPPED));
  const std::string started = "parameter:" + agent_ + " brivel";
  std::string logs;
  for (int i = 0; i < 200 && !Contains(logs, started); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    logs = AgentLogs();
  }
  EXPECT_TRUE(Contains(logs, started)) << logs;
  EXPECT_FALSE(Contains(logs, "StartBrivel error")) << logs;
}

TEST(AgentService, StopTimeoutReadsTheSystemSetting) {
  auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control",
                                         platform::kKeyAllAccess);
  ASSERT_TRUE(key.ok()) << key.error().message();
  auto old = key.value().GetString("WaitToKillServiceTimeout");
  ASSERT_FALSE(key.value().SetString("WaitToKillServiceTimeout", "5000"));
  EXPECT_EQ(winservice::getStopTimeout().count(), 5000);
  ASSERT_FALSE(key.value().SetString("WaitToKillServiceTimeout", "5s"));
  EXPECT_EQ(winservice::getStopTimeout().count(), 20000);
  if (old.ok()) {
    Discard(key.value().SetString("WaitToKillServiceTimeout", old.value()));
  } else {
    Discard(key.value().DeleteValue("WaitToKillServiceTimeout"));
  }
}

}  // namespace
}  // namespace brivel

// A whole boot-time run of the agent ("brivel") under wine: a later start
// whose cloud-init step reads an fw_cfg document through the stand-in
// libfwcfg.dll (with plain export names, then with stdcall-decorated ones
// only), hands its password to net and runs its boot command. The
// test settings of the test build scale the agent's waits to nothing, point
// it at a metadata server on loopback and start copies of the child program
// as net and PowerShell, so no account or key of the shared prefix changes.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "tests/support/fwcfg_document.h"
#include "tests/support/paths.h"
#include "tests/win32/loopback_listener.h"
#include "tests/win32/win32_test_util.h"

using brivel::testing::kProg;

namespace brivel::win32_test {
namespace {

constexpr char kInstanceId[] = "i-wine-boot";
constexpr char kUser[] = "wine-boot-user";
constexpr char kPassword[] = "Wine-Boot-Pw-7391";
constexpr char kBootCommand[] = "Set-Content -Path boot.txt -Value fwcfg-boot";

// A metadata server on 127.0.0.1: a fixed body for each known path, 404 for
// the others, one request per connection. Records who asked for what.
class MetadataServer {
 public:
  explicit MetadataServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~MetadataServer() {
    stop_ = true;
    thread_.join();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  // "peer path" for every request so far.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      std::string peer;
      SOCKET s = listener_.Accept(&peer, std::chrono::milliseconds(100));
      if (s == INVALID_SOCKET) continue;
      Answer(s, peer);
      shutdown(s, SD_BOTH);
      closesocket(s);
    }
  }

  void Answer(SOCKET s, const std::string& peer) {
    const std::string request = ReadRequestHead(s);
    if (request.find("\r\n\r\n") == std::string::npos) return;
    // "GET <path> HTTP/1.1"
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(peer + " " + path);
    }
    auto known = answers_.find(path);
    const std::string status = known != answers_.end() ? "200 OK" : "404 Not Found";
    const std::string body = known != answers_.end() ? known->second : "not found";
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    send(s, reply.data(), static_cast<int>(reply.size()), 0);
  }

  const std::map<std::string, std::string> answers_;
  LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// An environment variable of this process, and so of the agent it starts,
// set for the object's life.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~ScopedEnvironment() { SetEnvironmentVariableA(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

// The command line a copy of the child program journaled as a planted tool
// (UTF-16, ASCII content here); empty when it never ran.
std::string PlantedCommandLine(const std::string& tool) {
  std::string wide = platform::ReadFile(tool + ".ran").value_or("");
  std::string narrow;
  for (size_t i = 0; i + 1 < wide.size(); i += 2) narrow += wide[i];
  return narrow;
}

// Every record of the agent's log files on C:, and those of process `pid`.
void ReadAgentLog(DWORD pid, std::string* all, std::vector<std::string>* own) {
  const std::string dir = kProg + "\\log";
  auto entries = platform::ListDirectory(dir);
  if (!entries.ok()) return;
  const std::string mark = "[pid=" + std::to_string(pid) + ",";
  for (const auto& e : entries.value()) {
    const std::string text = platform::ReadFile(dir + "\\" + e.name).value_or("");
    *all += text;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.rfind(mark, 0) == 0) own->push_back(line);
      start = end + 1;
    }
  }
}

bool AnyEndsWith(const std::vector<std::string>& lines, const std::string& tail) {
  for (std::string line : lines) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// Where the stand-in fw_cfg library lies beside the tests: with plain
// export names, as the vendor's, or with stdcall-decorated ones only.
class BootRun : public ScratchDir, public ::testing::WithParamInterface<const char*> {
 protected:
  // The agent's program directory is the scratch directory: the agent, the
  // stand-in fw_cfg library, and the instance directory of an earlier start.
  // Stand-ins for the system tools lie in "tools".
  void SetUp() override {
    ScratchDir::SetUp();
    agent_ = Path("brivel.exe");
    ASSERT_TRUE(CopyFileA(AgentPath().c_str(), agent_.c_str(), FALSE)) << GetLastError();
    const std::string fwcfg = platform::ProgramDirectory() + "\\" + GetParam();
    ASSERT_TRUE(CopyFileA(fwcfg.c_str(), Path("libfwcfg.dll").c_str(), FALSE)) << GetLastError();
    tools_ = Path("tools");
    ASSERT_FALSE(platform::CreateDirectories(tools_ + "\\WindowsPowerShell\\v1.0"));
    net_ = tools_ + "\\net.exe";
    powershell_ = tools_ + "\\WindowsPowerShell\\v1.0\\powershell.exe";
    for (const std::string& tool : {net_, powershell_})
      ASSERT_TRUE(CopyFileA(ChildPath().c_str(), tool.c_str(), FALSE)) << tool << " " << GetLastError();
    ASSERT_FALSE(platform::CreateDirectories(Path(std::string("INSTANCE_") + kInstanceId)));
    WriteTestFile(Path(std::string("INSTANCE_") + kInstanceId + "\\METASERVER"), "{}");
  }

  // Runs "brivel.exe brivel" with the machine settings of the scratch
  // directory; its exit code, or fails the test when it outlasts `limit`.
  DWORD RunAgent(DWORD limit_ms, DWORD* pid) {
    ScopedEnvironment machine("BRIVEL_MACHINE", dir());
    std::string command = "\"" + agent_ + "\" brivel";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(agent_.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        dir().c_str(), &si, &pi)) {
      ADD_FAILURE() << "cannot start the agent: " << GetLastError();
      return 1;
    }
    *pid = pi.dwProcessId;
    DWORD code = 1;
    if (WaitForSingleObject(pi.hProcess, limit_ms) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the boot-time run did not end within " << limit_ms << " ms";
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 10000);
    } else {
      GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  std::string agent_, tools_, net_, powershell_;
};

TEST_P(BootRun, LaterStartAppliesTheFwcfgPasswordAndBootCommand) {
  MetadataServer server({{"/latest/meta-data/instance-id", kInstanceId}, {"/latest/user-data/", ""}});
  WriteTestFile(Path("fwcfg.yaml"),
                testing::FwcfgDocument(testing::PasswordRecord("pw-1", kUser, testing::Base64(testing::Encrypt(kPassword))),
                                       {testing::Base64(kBootCommand)}));
  std::string tools_json;
  for (char c : tools_) tools_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteTestFile(Path("machine.json"), R"({"timeScale": 0, "metadataServer": ")" + server.Address() +
                                          R"(", "localIps": ["127.0.0.2"], "toolDirectory": ")" + tools_json +
                                          R"(", "fwcfgDocument": "fwcfg.yaml"})");

  DWORD pid = 0;
  // Unscaled, the setup wait alone would take 500 seconds.
  EXPECT_EQ(RunAgent(60000, &pid), 0u);

  // The instance came from the metadata server, asked from the listed address.
  const auto requests = server.Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "127.0.0.2 /latest/meta-data/instance-id"), requests.end())
      << ::testing::PrintToString(requests);
  // The password went to the account API, not to net: no tool saw it.
  EXPECT_TRUE(PlantedCommandLine(net_).empty()) << PlantedCommandLine(net_);
  EXPECT_EQ(platform::ReadFile(Path("PWD_UUID")).value_or(""), "pw-1");
  // The boot command reached PowerShell decoded.
  EXPECT_NE(PlantedCommandLine(powershell_).find(kBootCommand), std::string::npos) << PlantedCommandLine(powershell_);

  std::string all;
  std::vector<std::string> own;
  ReadAgentLog(pid, &all, &own);
  EXPECT_TRUE(AnyEndsWith(own, "parameter:" + agent_ + " brivel")) << all;
  EXPECT_TRUE(AnyEndsWith(own, "not first start")) << all;
  EXPECT_TRUE(AnyEndsWith(own, "set password.")) << all;
  EXPECT_TRUE(AnyEndsWith(own, "brivel execution completed,need reboot [false]")) << all;
  EXPECT_EQ(all.find(kPassword), std::string::npos);
}

// Two processes on one machine: while another process holds the agent lock
// (here the test, as a running boot run would), a boot run ends at once
// with success and runs nothing; once the holder lets go, the next run runs.
TEST_P(BootRun, ARunThatFindsTheAgentLockHeldEndsAtOnce) {
  MetadataServer server({{"/latest/meta-data/instance-id", kInstanceId}, {"/latest/user-data/", ""}});
  WriteTestFile(Path("fwcfg.yaml"),
                testing::FwcfgDocument(testing::PasswordRecord("pw-1", kUser, testing::Base64(testing::Encrypt(kPassword))),
                                       {}));
  std::string tools_json;
  for (char c : tools_) tools_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteTestFile(Path("machine.json"), R"({"timeScale": 0, "metadataServer": ")" + server.Address() +
                                          R"(", "localIps": ["127.0.0.2"], "toolDirectory": ")" + tools_json +
                                          R"(", "fwcfgDocument": "fwcfg.yaml"})");
  const std::string held = ", this run ends";
  DWORD pid = 0;
  {
    auto lock = platform::FileLock::TryAcquire(Path("brivel.lock"));
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_EQ(RunAgent(60000, &pid), 0u);
    std::string all;
    std::vector<std::string> own;
    ReadAgentLog(pid, &all, &own);
    EXPECT_TRUE(AnyEndsWith(own, "brivel.lock" + held)) << all;
    EXPECT_FALSE(AnyEndsWith(own, "not first start")) << all;
    EXPECT_TRUE(PlantedCommandLine(net_).empty());
    EXPECT_FALSE(FileExists(Path("PWD_UUID")));
  }
  EXPECT_EQ(RunAgent(60000, &pid), 0u);
  std::string all;
  std::vector<std::string> own;
  ReadAgentLog(pid, &all, &own);
  EXPECT_FALSE(AnyEndsWith(own, "brivel.lock" + held)) << all;
  EXPECT_TRUE(AnyEndsWith(own, "not first start")) << all;
  EXPECT_EQ(platform::ReadFile(Path("PWD_UUID")).value_or(""), "pw-1");
  EXPECT_TRUE(AnyEndsWith(own, "brivel execution completed,need reboot [false]")) << all;
}

INSTANTIATE_TEST_SUITE_P(FwcfgExportNames, BootRun,
                         ::testing::Values("libfwcfg.dll", "decorated\\libfwcfg.dll"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? "Plain" : "StdcallDecorated";
                         });

}  // namespace
}  // namespace brivel::win32_test

#include "tests/support/boot_guest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"

using brivel::testing::kProg;

namespace brivel::testing {
namespace {

constexpr char kStart[] = "Start Execute plugin ";

// Quotes a value for the hive text, where a backslash or double quote needs a backslash before it:
// C:\a becomes C:\\a. The service path in ImagePath depends on this.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
  return out;
}

std::string ProgramFile(const std::string& name) { return kProg + "\\" + name; }

}  // namespace

plugin::Plugin Record(const std::string& name, int need_reboot, const std::string& frequency) {
  plugin::Plugin p;
  p.Name = name;
  p.Stage = "Main";
  p.Frequency = frequency;
  p.NeedReboot = need_reboot;
  return p;
}

plugin::Plugin WithParams(plugin::Plugin record, std::vector<std::string> params) {
  record.Params = std::move(params);
  return record;
}

BootGuest::BootGuest(std::string agent_binary, const GuestOptions& o) : agent_(std::move(agent_binary)) {
  m_.AddWindowsTree('c');
  WriteHive(m_, HivePath('c', "SYSTEM"),
            std::string(kBasicSystemHive) + "[ControlSet001\\Services\\brivel]\n\"ImagePath\"=\"" +
                Escaped(o.service_image_path) +
                "\"\n[ControlSet001\\Control\\Terminal Server]\n\"fDenyTSConnections\"=dword:00000001\n");
  WriteHive(m_, HivePath('c', "SOFTWARE"),
            "[Microsoft\\Windows NT\\CurrentVersion]\n\"ProductName\"=\"Windows Server 2019 Datacenter\"\n"
            "\"BuildLabEx\"=\"17763.1.amd64fre.rs5_release.180914-1434\"\n"
            "[Microsoft\\Windows\\CurrentVersion\\Setup\\State]\n\"ImageState\"=\"" +
                o.image_state + "\"\n");
  InstallStandins(m_, {"cmd.exe", "powershell.exe", "net.exe", "w32tm.exe", "diskpart.exe", "shutdown.exe"});
  m_.settings()["systemDrive"] = "c";
  m_.settings()["timeScale"] = 0;
  m_.settings()["localIps"] = {server_.address()};
  if (o.metadata) {
    m_.settings()["metadataServer"] = server_.address() + ":" + std::to_string(server_.port());
    server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-boot"));
    // An empty option registers no answer at all, so a test that wants an empty body has to set it
    // through server().
    if (!o.user_data.empty()) server_.Answer("/latest/user-data/", HttpAnswer::Ok(o.user_data));
    if (!o.hostname.empty()) server_.Answer("/latest/meta-data/hostname", HttpAnswer::Ok(o.hostname));
  } else {
    m_.settings()["metadataServer"] = "127.0.0.1:9";  // nothing listens there
  }
}

void BootGuest::List(const std::string& name, const std::vector<plugin::Plugin>& records) {
  m_.WriteFile(ProgramFile(name), plugin::EncodePluginList(records));
}

void BootGuest::File(const std::string& name, const std::string& text) { m_.WriteFile(ProgramFile(name), text); }

bool BootGuest::Exists(const std::string& name) const { return m_.Exists(ProgramFile(name)); }

AgentResult BootGuest::Boot() {
  AgentResult r = BootUnchecked();
  // EXPECT_EQ does not end the test, so the caller gets the result even after a bad exit.
  EXPECT_EQ(r.exit_code, 0) << r.std_err;
  return r;
}

AgentResult BootGuest::BootUnchecked() {
  AgentRun run;
  // RunAgent removes whatever file is at this path and places agent_ there again, so a second boot
  // does not run a file that the first one put in its place.
  run.place_at = ProgramFile("brivel.exe");
  run.args = {"brivel"};
  return RunAgent(agent_, m_, run);
}

// Keeps the info messages that begin with kStart and cuts that prefix off. sizeof counts the
// closing null, so the cut is 22 - 1 = 21 characters.
std::vector<std::string> BootGuest::Started() const {
  std::vector<std::string> out;
  for (const auto& msg : LogMessages(m_, "info"))
    if (msg.rfind(kStart, 0) == 0) out.push_back(msg.substr(sizeof(kStart) - 1));
  return out;
}

// Compares whole messages at the given level; a fragment of a message does not match.
bool BootGuest::Logged(const std::string& level, const std::string& message) const {
  const auto all = LogMessages(m_, level);
  return std::find(all.begin(), all.end(), message) != all.end();
}

size_t BootGuest::CountLogged(const std::string& message) const {
  const auto all = LogMessages(m_, "info");
  return static_cast<size_t>(std::count(all.begin(), all.end(), message));
}

}  // namespace brivel::testing

#include "plugin/boot/plugin_main_config_wsus.h"

#include "log/brivellog.h"
#include "platform/registry.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr char kPolicyKey[] = "Software\\Policies\\Microsoft\\Windows\\WindowsUpdate";
constexpr char kAuKey[] = "Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
// The policy lives in the 64-bit view even when a 32-bit agent writes it.
constexpr uint32_t kAccess = platform::kGenericAll | platform::kKeyWow64_64Key;

// A failed write does not fail the plugin, but is not silent either.
void LogIfFailed(const Error& err, const char* value) {
  if (err) log::Infof("set %s err:%s", value, err.message().c_str());
}

}  // namespace

Error Plugin_Main_ConfigWsus::Execute() {
  const std::string& server = (*record().Params)[1];
  // Stored as given, but shown printable so it cannot forge a log record.
  log::Infof("wsus=%s", utils::PrintableValue(server, 1024).c_str());

  auto policy = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, kPolicyKey, kAccess);
  if (!policy.ok()) return policy.error();
  LogIfFailed(policy.value().SetString("WUServer", server), "WUServer");
  LogIfFailed(policy.value().SetString("WUStatusServer", server), "WUStatusServer");

  auto au = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, kAuKey, kAccess);
  if (!au.ok()) return au.error();
  LogIfFailed(au.value().SetDword("UseWUServer", 1), "UseWUServer");
  return {};
}

}  // namespace brivel::plugin

#include "plugin/boot/plugin_main_config_hostname.h"

#include <initializer_list>

#include "log/brivellog.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "plugin/cloud/hostname.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

struct NameKey {
  const char* path;
  std::initializer_list<const char*> values;
};

const NameKey kNameKeys[] = {
    {"System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", {"ComputerName"}},
    {"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", {"ComputerName"}},
    {"System\\CurrentControlSet\\Services\\Tcpip\\Parameters", {"Hostname", "NV Hostname"}},
};

// A key that cannot be opened is skipped; the first failed write ends it.
// `wrote` tells whether any value was written before that.
Error WriteName(const std::string& name, bool& wrote) {
  for (const NameKey& k : kNameKeys) {
    auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, k.path, utils::kFullAccess);
    if (!key.ok()) continue;
    for (const char* value : k.values) {
      if (Error err = key.value().SetString(value, name)) return err;
      wrote = true;
    }
  }
  return {};
}

}  // namespace

Error Plugin_Main_ConfigHostname::Execute() {
  const std::string& given = (*record().Params)[1];
  log::Infof("hostName=%s", utils::PrintableValue(given).c_str());
  auto name = CheckedHostname(kKind.name, given);
  if (!name.ok()) {
    // A refused name changed nothing: a restart would only bring it back.
    WithdrawRebootRequest();
    return name.error();
  }

  auto current = platform::PhysicalDnsHostName();
  if (current.ok() && current.value() == name.value()) {
    log::Infof("hostname has already set to %s,just skip", name.value().c_str());
    WithdrawRebootRequest();
    return {};
  }
  bool wrote = false;
  Error err = WriteName(name.value(), wrote);
  if (err && !wrote) WithdrawRebootRequest();
  return err;
}

}  // namespace brivel::plugin

/*
 * Opens the Terminal Server key with full access and writes one value there.
 */
#include "plugin/boot/plugin_main_open_rdp.h"

#include "platform/registry.h"
#include "utils/reg.h"

namespace brivel::plugin {
namespace {

constexpr char kTerminalServer[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";

}  // namespace

Error Plugin_Main_OpenRDP::Execute() {
  auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, kTerminalServer, utils::kFullAccess);
  if (!key.ok()) return key.error();
  // The value denies connections, so 0 lets them in and 1 would refuse them.
  return key.value().SetDword("fDenyTSConnections", 0);
}

}  // namespace brivel::plugin

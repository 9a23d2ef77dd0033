// The fw_cfg step of the cloud-init run: the configuration document the
// hypervisor hands the guest (password record, boot commands).
#pragma once

namespace brivel::plugin {

// Reads the fw_cfg document and applies its password record and boot
// commands. Reports nothing back: every failure is logged and skipped, so
// the cloud-init run always goes on.
void DoStand();

}  // namespace brivel::plugin

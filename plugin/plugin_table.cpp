// The one file that knows every plugin: the factory's table, kept out of
// the framework so that the framework includes none of the plugins.
#include <array>
#include <memory>

#include "plugin/framework/plugin_factory.h"
#include "plugin/isoconfig/plugin_isoconfig_d2s_fix.h"
#include "plugin/isoconfig/plugin_isoconfig_detect_os_version.h"
#include "plugin/isoconfig/plugin_isoconfig_extend_sysvol.h"
#include "plugin/isoconfig/plugin_isoconfig_hostname.h"
#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"
#include "plugin/isoconfig/plugin_isoconfig_pagefile.h"
#include "plugin/isoconfig/plugin_isoconfig_timezone_clock.h"
#include "plugin/isoconfig/plugin_isoconfig_update_driver.h"
#include "plugin/isoinit/plugin_isoinit_copy_apps.h"
#include "plugin/isoinit/plugin_isoinit_create_brivel.h"
#include "plugin/isoinit/plugin_isoinit_extend_system_volume.h"
#include "plugin/isoinit/plugin_isoinit_fix_vexora.h"
#include "plugin/isoinit/plugin_isoinit_remove_old_app.h"
#include "plugin/isoinit/plugin_isoinit_remove_read_only.h"
#include "plugin/isoinit/plugin_isoinit_rename_old_file.h"
#include "plugin/boot/plugin_main_chpwd.h"
#include "plugin/boot/plugin_main_cloudinit.h"
#include "plugin/boot/plugin_main_cloudinit_nodisk.h"
#include "plugin/boot/plugin_main_cloudinit_user_data.h"
#include "plugin/boot/plugin_main_condig_ip.h"
#include "plugin/boot/plugin_main_config_disk.h"
#include "plugin/boot/plugin_main_config_dns.h"
#include "plugin/boot/plugin_main_config_host.h"
#include "plugin/boot/plugin_main_config_hostname.h"
#include "plugin/boot/plugin_main_config_ip_segment.h"
#include "plugin/boot/plugin_main_config_kms.h"
#include "plugin/boot/plugin_main_config_ntp.h"
#include "plugin/boot/plugin_main_config_route.h"
#include "plugin/boot/plugin_main_config_wsus.h"
#include "plugin/boot/plugin_main_extend_volume.h"
#include "plugin/boot/plugin_main_fix_security.h"
#include "plugin/boot/plugin_main_install_cert.h"
#include "plugin/boot/plugin_main_install_zorvik_assist.h"
#include "plugin/boot/plugin_main_launch_assist.h"
#include "plugin/boot/plugin_main_network_clean.h"
#include "plugin/boot/plugin_main_network_reset.h"
#include "plugin/boot/plugin_main_open_rdp.h"
#include "plugin/boot/plugin_main_print_driver_version.h"
#include "plugin/boot/plugin_main_set_pwd_auth.h"
#include "plugin/boot/plugin_main_start_depend.h"

namespace brivel::plugin {
namespace {

// Makes the table row for plugin class T: the address of its kKind and a function that builds a T.
// T needs a static kKind, a constructor that takes a Plugin, and IPlugin as a base. For example,
// Entry<Plugin_Main_Chpwd>() points to the kind named "Plugin_Main_Chpwd" with kRuleMain and 3,
// next to a function that makes that class. A new plugin therefore needs its header included above
// and one more row in kTable; a class that lacks one of these parts fails to compile.
template <typename T>
constexpr PluginEntry Entry() {
  // kKind is a static member, so its address is a constant and stays valid for the whole run. It
  // is also the object T hands to PluginBase, which keeps the table and the built plugin in
  // agreement on name, rule and parameter count. The lambda captures nothing, as T is fixed at
  // compile time, and so fits in a constexpr row.
  return {&T::kKind, [](Plugin record) -> std::unique_ptr<IPlugin> {
            // The record arrives by value and is moved into the new object, so the plugin does not
            // depend on the caller's copy. The result converts to a pointer to IPlugin that the
            // caller owns. Nothing is checked or executed at this point; that is left to the
            // plugin's own methods.
            return std::make_unique<T>(std::move(record));
          }};
}

// Every plugin the agent knows; a name that is not here is rejected.
constexpr std::array kTable = {
    Entry<Plugin_IsoInit_CopyApps>(),
    Entry<Plugin_IsoInit_CreateBrivel>(),
    Entry<Plugin_IsoInit_ExtendSystemVolume>(),
    Entry<Plugin_IsoInit_FixVexora>(),
    Entry<Plugin_IsoInit_RemoveOldApp>(),
    Entry<Plugin_IsoInit_RemoveReadOnly>(),
    Entry<Plugin_IsoInit_RenameOldFile>(),
    Entry<Plugin_IsoConfig_D2sFix>(),
    Entry<Plugin_IsoConfig_DetectOSVersion>(),
    Entry<Plugin_IsoConfig_ExtendSysvol>(),
    Entry<Plugin_IsoConfig_Hostname>(),
    Entry<Plugin_IsoConfig_Pagefile>(),
    Entry<Plugin_IsoConfig_TimezoneClock>(),
    Entry<Plugin_IsoConfig_InstallDriver>(),
    Entry<Plugin_IsoConfig_UpdateDriver>(),
    Entry<Plugin_Main_Cloudinit>(),
    Entry<Plugin_Main_ConfigHostname>(),
    Entry<Plugin_Main_CloudinitUserData>(),
    Entry<Plugin_Main_CloudinitNodisk>(),
    Entry<Plugin_Main_CondigIP>(),
    Entry<Plugin_Main_ConfigDNS>(),
    Entry<Plugin_Main_ConfigIpSegment>(),
    Entry<Plugin_Main_ConfigRoute>(),
    Entry<Plugin_Main_NetworkClean>(),
    Entry<Plugin_Main_NetworkReset>(),
    Entry<Plugin_Main_ConfigKms>(),
    Entry<Plugin_Main_ConfigNtp>(),
    Entry<Plugin_Main_ConfigWsus>(),
    Entry<Plugin_Main_Chpwd>(),
    Entry<Plugin_Main_SetPwdAuth>(),
    Entry<Plugin_Main_ConfigDisk>(),
    Entry<Plugin_Main_ConfigHost>(),
    Entry<Plugin_Main_ExtendVolume>(),
    Entry<Plugin_Main_FixSecurity>(),
    Entry<Plugin_Main_InstallZorvikAssist>(),
    Entry<Plugin_Main_InstallCert>(),
    Entry<Plugin_Main_LaunchAssist>(),
    Entry<Plugin_Main_OpenRDP>(),
    Entry<Plugin_Main_PrintDriverVersion>(),
    Entry<Plugin_Main_StartDepend>(),
};

}  // namespace

// Hands out a read-only view, not a copy. kTable has static storage, so the span stays valid
// however long the caller keeps it, and its length follows the number of rows. As kTable is in an
// unnamed namespace, other source files reach it through this function.
std::span<const PluginEntry> PluginTable() { return kTable; }

}  // namespace brivel::plugin

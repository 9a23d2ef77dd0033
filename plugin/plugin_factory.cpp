/*
 * Turns a plugin record into the object that runs it. createPlugin checks the record's stage and
 * frequency, then searches kTable for its name and calls that entry's make function, which moves
 * the record into the new object. When a test hook is set, the object is wrapped so that Execute
 * goes to the hook while the other calls still reach the real plugin. PluginNames reads the same
 * table, so the names it lists are the ones createPlugin can find.
 */
#include "plugin/plugin_factory.h"

#include <array>
#include <string>

#include "plugin/plugin_isoconfig_d2s_fix.h"
#include "plugin/plugin_isoconfig_detect_os_version.h"
#include "plugin/plugin_isoconfig_extend_sysvol.h"
#include "plugin/plugin_isoconfig_hostname.h"
#include "plugin/plugin_isoconfig_install_driver.h"
#include "plugin/plugin_isoconfig_pagefile.h"
#include "plugin/plugin_isoconfig_timezone_clock.h"
#include "plugin/plugin_isoconfig_update_driver.h"
#include "plugin/plugin_isoinit_copy_apps.h"
#include "plugin/plugin_isoinit_create_brivel.h"
#include "plugin/plugin_isoinit_extend_system_volume.h"
#include "plugin/plugin_isoinit_fix_vexora.h"
#include "plugin/plugin_isoinit_remove_old_app.h"
#include "plugin/plugin_isoinit_remove_read_only.h"
#include "plugin/plugin_isoinit_rename_old_file.h"
#include "plugin/plugin_main_chpwd.h"
#include "plugin/plugin_main_cloudinit.h"
#include "plugin/plugin_main_cloudinit_nodisk.h"
#include "plugin/plugin_main_cloudinit_user_data.h"
#include "plugin/plugin_main_condig_ip.h"
#include "plugin/plugin_main_config_disk.h"
#include "plugin/plugin_main_config_dns.h"
#include "plugin/plugin_main_config_host.h"
#include "plugin/plugin_main_config_hostname.h"
#include "plugin/plugin_main_config_ip_segment.h"
#include "plugin/plugin_main_config_kms.h"
#include "plugin/plugin_main_config_ntp.h"
#include "plugin/plugin_main_config_route.h"
#include "plugin/plugin_main_config_wsus.h"
#include "plugin/plugin_main_extend_volume.h"
#include "plugin/plugin_main_fix_security.h"
#include "plugin/plugin_main_install_cert.h"
#include "plugin/plugin_main_install_zorvik_assist.h"
#include "plugin/plugin_main_launch_assist.h"
#include "plugin/plugin_main_network_clean.h"
#include "plugin/plugin_main_network_reset.h"
#include "plugin/plugin_main_open_rdp.h"
#include "plugin/plugin_main_print_driver_version.h"
#include "plugin/plugin_main_set_pwd_auth.h"
#include "plugin/plugin_main_start_depend.h"

namespace brivel::plugin {

// These are namespace-scope objects, so createPlugin should not be called from another file's
// static initialiser, where they may not be constructed yet.
const Error ErrPluginInvalidStage = Error::Text("invalid plugin stage");
const Error ErrPluginInvalidFrequency = Error::Text("invalid plugin frequency");
const Error ErrPluginInvalidName = Error::Text("invalid plugin name");

namespace {

// One row per plugin class. kind points at the class's static kKind and so stays valid for the
// whole run; make is a plain function pointer, which lets the table be constexpr.
struct TableEntry {
  const PluginKind* kind;
  std::unique_ptr<IPlugin> (*make)(Plugin record);
};

// T needs a static kKind and a constructor that takes a Plugin. The lambda must capture nothing,
// or it would not convert to the function pointer in make. A new plugin needs its header included
// above and its own Entry line in kTable.
template <typename T>
constexpr TableEntry Entry() {
  return {&T::kKind, [](Plugin record) -> std::unique_ptr<IPlugin> {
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
    Entry<Plugin_Main_StartDepend>(),};

// The one hook that createPlugin and SetExecuteHookForTesting share. As a function-local static it
// is built on first use, whatever the order of static initialisation, and it starts empty, which
// means no wrapping.
ExecuteHook& Hook() {
  static ExecuteHook hook;
  return hook;
}

// A plugin whose Execute is the test hook; the rest is the real plugin.
class HookedPlugin : public IPlugin {
 public:
  HookedPlugin(std::unique_ptr<IPlugin> inner, ExecuteHook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  bool CannotFail() const override { return inner_->CannotFail(); }
  Error CheckParams() const override { return inner_->CheckParams(); }
  // The hook's result stands for the run; the real Execute runs only if the hook calls it on the
  // plugin it is given.
  Error Execute() override { return hook_(*inner_); }
  std::string GetFrequency() const override { return inner_->GetFrequency(); }
  std::string GetName() const override { return inner_->GetName(); }
  std::string GetPlugJson() const override { return inner_->GetPlugJson(); }
  std::string GetStage() const override { return inner_->GetStage(); }
  bool RebootRequired() const override { return inner_->RebootRequired(); }

 private:
  std::unique_ptr<IPlugin> inner_;
  ExecuteHook hook_;
};

bool IsStage(std::string_view s) {
  return s == kStageIsoConfig || s == kStageIsoInit || s == kStageMain;
}

bool IsFrequency(std::string_view f) { return f == kFrequencyFirstStart || f == kFrequencyPerStart; }

}  // namespace

Result<std::unique_ptr<IPlugin>> createPlugin(Plugin plugin) {
  // Stage is tested before frequency and both before the name, so a record wrong in several ways
  // gets the first of these errors.
  if (!IsStage(plugin.Stage)) return ErrPluginInvalidStage;
  if (!IsFrequency(plugin.Frequency)) return ErrPluginInvalidFrequency;
  for (const auto& entry : kTable) {
    if (entry.kind->name != plugin.Name) continue;
    // The record is moved away here, so nothing below may read plugin; both paths return before
    // the loop could compare its name again.
    std::unique_ptr<IPlugin> made = entry.make(std::move(plugin));
    if (Hook()) return std::unique_ptr<IPlugin>(std::make_unique<HookedPlugin>(std::move(made), Hook()));
    return made;
  }
  return ErrPluginInvalidName;
}

std::vector<std::string_view> PluginNames() {
  std::vector<std::string_view> names;
  // The views refer to the static kinds, not to the vector, and follow the order of kTable.
  for (const auto& entry : kTable) names.push_back(entry.kind->name);
  return names;
}

// Takes effect for plugins created afterwards: each wrapped plugin holds its own copy of the hook.
// Setting an empty hook ends the wrapping.
void SetExecuteHookForTesting(ExecuteHook hook) { Hook() = std::move(hook); }

}  // namespace brivel::plugin

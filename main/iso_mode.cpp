#include "main/iso_mode.h"

#include <optional>

#include "config/config.h"
#include "config/paths.h"
#include "log/brivellog.h"
#include "main/exit.h"
#include "main/run_test.h"
#include "other/check_iso.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"
#include "plugin/boot/plugin_main_chpwd.h"
#include "plugin/boot/plugin_main_cloudinit.h"
#include "plugin/boot/plugin_main_cloudinit_nodisk.h"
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
#include "plugin/boot/plugin_main_install_zorvik_assist.h"
#include "plugin/boot/plugin_main_network_clean.h"
#include "plugin/boot/plugin_main_network_reset.h"
#include "plugin/boot/plugin_main_set_pwd_auth.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_list.h"
#include "plugin/isoconfig/plugin_isoconfig_d2s_fix.h"
#include "plugin/isoconfig/plugin_isoconfig_detect_os_version.h"
#include "plugin/isoconfig/plugin_isoconfig_extend_sysvol.h"
#include "plugin/isoconfig/plugin_isoconfig_hostname.h"
#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"
#include "plugin/isoconfig/plugin_isoconfig_pagefile.h"
#include "plugin/isoconfig/plugin_isoconfig_timezone_clock.h"
#include "plugin/isoconfig/plugin_isoconfig_update_driver.h"
#include "plugin/isoinit/agent_install.h"
#include "utils/agent_lock.h"
#include "utils/execute_script.h"

namespace brivel::app {
namespace {

using Kind = IsoCall::Kind;

struct ConfigCommand {
  std::string_view word;  // compared exactly
  Kind kind;
  std::string_view run_plugin;
  std::string_view queue_plugin;
};

constexpr ConfigCommand kConfigCommands[] = {
    {"ip", Kind::kQueue, "", plugin::Plugin_Main_CondigIP::kKind.name},
    {"dns", Kind::kQueue, "", plugin::Plugin_Main_ConfigDNS::kKind.name},
    {"kms", Kind::kQueue, "", plugin::Plugin_Main_ConfigKms::kKind.name},
    {"ntp", Kind::kQueue, "", plugin::Plugin_Main_ConfigNtp::kKind.name},
    {"disk", Kind::kQueue, "", plugin::Plugin_Main_ConfigDisk::kKind.name},
    {"host", Kind::kQueue, "", plugin::Plugin_Main_ConfigHost::kKind.name},
    {"wsus", Kind::kQueue, "", plugin::Plugin_Main_ConfigWsus::kKind.name},
    {"route", Kind::kQueue, "", plugin::Plugin_Main_ConfigRoute::kKind.name},
    {"passwd", Kind::kQueue, "", plugin::Plugin_Main_Chpwd::kKind.name},
    {"hostname", Kind::kRunThenQueue, plugin::Plugin_IsoConfig_Hostname::kKind.name,
     plugin::Plugin_Main_ConfigHostname::kKind.name},
    {"cloudinit", Kind::kQueue, "", plugin::Plugin_Main_Cloudinit::kKind.name},
    {"cloudinit_nodisk", Kind::kQueue, "", plugin::Plugin_Main_CloudinitNodisk::kKind.name},
    {"ip_segment", Kind::kQueue, "", plugin::Plugin_Main_ConfigIpSegment::kKind.name},
    {"network_reset", Kind::kQueue, "", plugin::Plugin_Main_NetworkReset::kKind.name},
    {"network_clean", Kind::kQueue, "", plugin::Plugin_Main_NetworkClean::kKind.name},
    {"set_passwd_auth", Kind::kQueue, "", plugin::Plugin_Main_SetPwdAuth::kKind.name},
    {"installZorvikService", Kind::kQueue, "", plugin::Plugin_Main_InstallZorvikAssist::kKind.name},
    {"update_driver", Kind::kRunThenExit, plugin::Plugin_IsoConfig_InstallDriver::kKind.name, ""},
    {"d2sfix", Kind::kRunAndReturn, plugin::Plugin_IsoConfig_D2sFix::kKind.name, ""},
    {"pagefile", Kind::kRunAndReturn, plugin::Plugin_IsoConfig_Pagefile::kKind.name, ""},
    {"extend_sysvol", Kind::kRunAndReturn, plugin::Plugin_IsoConfig_ExtendSysvol::kKind.name, ""},
    {"timezone_clock", Kind::kRunAndReturn, plugin::Plugin_IsoConfig_TimezoneClock::kKind.name, ""},
    {"detect_os_version", Kind::kRunAndReturn, plugin::Plugin_IsoConfig_DetectOSVersion::kKind.name, ""},
    {"install_os_drivers", Kind::kRunAndReturn, plugin::Plugin_IsoConfig_UpdateDriver::kKind.name, ""},
};

// "update_driver" installs the drivers as an "initialize" call of the
// orchestrator would, whatever else the command line says.
const std::vector<std::string> kUpdateDriverParams = {"brivel.exe", "initialize", "windowsxxx", "hvm", "force"};

constexpr char kAssistLog[] = "C:\\Program Files\\ZorvikService\\agent.log";
// A refused argument, like every refusal of a call's arguments.
Error UnsupportedCommand() { return Error::System(win_error::kInvalidParameter, "unsupported command"); }

// Held from LockIsoCalls until the process ends.
std::optional<platform::FileLock>& IsoCallLock() {
  static std::optional<platform::FileLock> lock;
  return lock;
}

std::string DataDirOfSystemDisk() { return config::DataDirOn(other::SystemDisk()); }

std::string DataDirOnSystemDisk(std::string_view name) {
  return (platform::WinPath(DataDirOfSystemDisk()) / name).str();
}

[[noreturn]] void ExitWithResult(const Error& err) {
  if (!err) Exit(0, "success");
  Exit(GetErrorCode(err), "failed");
}

// The end of queue commands, "update_driver" and unsupported commands. The
// code is taken before logging, which may touch the last system error.
[[noreturn]] void ExitRule(const Error& err) {
  if (err) {
    const int code = GetErrorCode(err);
    log::Error("AddPluginToCfg error: " + err.message());
    Exit(code, "failed");
  }
  Exit(0, "success");
}

Error RunNow(const IsoCall& call) {
  return plugin::ExecutePlugin(call.run_plugin, plugin::kFrequencyFirstStart, 0, 0, call.run_params);
}

// The record meets the checks its plugin applies at first boot, where no
// orchestrator would see a refusal: a refused value is refused now.
Error CheckQueued(const IsoCall& call) {
  return plugin::CheckRecordToQueue(call.queue_plugin, plugin::kFrequencyFirstStart, call.queue_params);
}

// An orchestrator may run several calls at once: each appends under the
// guest's agent lock, or fails with the lock's error and writes nothing.
Error Queue(const IsoCall& call) {
  auto lock = utils::LockAgent(plugin::GuestProgramDir());
  if (!lock.ok()) return lock.error();
  return plugin::AddPluginToCfg(plugin::kNamespaceGshell, call.queue_plugin, plugin::kFrequencyFirstStart,
                                call.queue_params);
}

// Installs the agent into the guest, once per ISO environment. A failure
// ends the call and leaves the stage due for the next one.
void RunIsoInitStage() {
  if (Error err = plugin::ExecutePlugins("", "", plugin::kStageIsoInit)) {
    const int code = GetErrorCode(err);
    log::Error("Stage_ISO_INIT execute failed " + err.message());
    Exit(code, "failed");
  }
  // A queue left by an earlier series of calls on this disk is dropped.
  const std::string leftover = DataDirOnSystemDisk("GSHELL_Main");
  if (platform::Exists(leftover)) {
    auto lock = utils::LockAgent(DataDirOfSystemDisk());
    if (!lock.ok()) {
      const int code = GetErrorCode(lock.error());
      log::Error("remove GSHELL_Main failed " + lock.error().message());
      Exit(code, "failed");
    }
    if (Error err = platform::RemoveFile(leftover))
      log::Error("remove the last residual GSHELL_Main failed: " + err.message());
    else
      log::Info("The last residual GSHELL_Main has been removed ");
  }
  // Logged there; the stage is then run again by the next call.
  Discard(config::SetStageISOInitCalled());
  RunTest();
}

Error Perform(const IsoCall& call) {
  switch (call.kind) {
    case Kind::kNothing:
      Exit(0, "success");
    case Kind::kInitialize:
      ExitWithResult(RunNow(call));
    case Kind::kQueue:
      if (Error err = CheckQueued(call)) ExitRule(err);
      // A log that cannot go does not hold back the queued change.
      if (call.remove_assist_log) Discard(platform::RemoveFile(kAssistLog));
      ExitRule(Queue(call));
    case Kind::kRunThenQueue:
      // The offline change comes first: when it is refused or not made,
      // the first-boot record is not queued either.
      if (Error err = CheckQueued(call)) ExitWithResult(err);
      if (Error err = RunNow(call)) ExitWithResult(err);
      ExitRule(Queue(call));
    case Kind::kRunThenExit:
      ExitRule(RunNow(call));
    case Kind::kRunAndReturn: {
      // A change not made is the call's failure, with its exit line; on
      // success the plugin's own result line ends the call, if it has one.
      auto line = plugin::ExecutePluginForResultLine(call.run_plugin, plugin::kFrequencyFirstStart, call.run_params);
      if (!line.ok()) ExitWithResult(line.error());
      if (!line.value().empty()) Exit(0, line.value());
      return Error();
    }
    case Kind::kUnsupported:
      ExitRule(UnsupportedCommand());
  }
  ExitRule(UnsupportedCommand());
}

}  // namespace

IsoCall ResolveIsoCall(const std::vector<std::string>& args) {
  IsoCall call;
  if (args.size() < 3) return call;
  if (args[1] == "initialize") {
    call.kind = Kind::kInitialize;
    call.run_plugin = plugin::Plugin_IsoConfig_InstallDriver::kKind.name;
    call.run_params = args;
    return call;
  }
  if (args[1] != "config") return call;
  call.kind = Kind::kUnsupported;
  if (args.size() < 4) return call;
  const std::vector<std::string> params(args.begin() + 3, args.end());
  for (const auto& command : kConfigCommands) {
    if (command.word != args[3]) continue;
    call.kind = command.kind;
    call.run_plugin = command.run_plugin;
    call.queue_plugin = command.queue_plugin;
    if (!call.run_plugin.empty()) call.run_params = command.kind == Kind::kRunThenExit ? kUpdateDriverParams : params;
    if (!call.queue_plugin.empty()) call.queue_params = params;
    call.remove_assist_log = command.queue_plugin == plugin::Plugin_Main_Chpwd::kKind.name;
    return call;
  }
  return call;
}

std::vector<std::string_view> ConfigCommandWords() {
  std::vector<std::string_view> words;
  for (const auto& command : kConfigCommands) words.push_back(command.word);
  return words;
}

void LockIsoCalls() {
  if (IsoCallLock()) return;
  auto lock = utils::LockAgent(platform::ProgramDirectory(), kIsoCallWait);
  if (lock.ok()) {
    IsoCallLock() = std::move(lock).value();
    return;
  }
  const int code = GetErrorCode(lock.error());
  if (lock.error().system_code() == win_error::kSharingViolation) Exit(code, "failed");
  log::Error("ISO call lock failed, the call goes on without it: " + lock.error().message());
}

void ForwardToOldBrivel(const std::vector<std::string>& args) {
  if (!plugin::ShouldForwardToOldbrivel()) return;
  // The older copy may take the same lock: it must not wait for its parent.
  IsoCallLock().reset();
  const std::string old_agent = (platform::WinPath(utils::CurrentDir()) / plugin::kOldBrivelExe).Clean().str();
  log::Info("ForwardToOldBrivel......");
  // The old agent writes to the serial console itself.
  log::UnInitLog();
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (Error err = utils::CreateProcess(old_agent, rest)) {
    const int code = GetErrorCode(err);
    log::Error("start " + old_agent + " failed: " + err.message());
    Exit(code, "failed");
  }
  if (Error err = plugin::ModifyBrivelPath(config::ServiceImagePath(plugin::kOldBrivelExe)))
    log::Error("ModifyBrivelPath failed: " + err.message());
  Exit(0, "success");
}

Error RunInIsoMode(const std::vector<std::string>& args) {
  if (!config::globalCfg.IsIsoMode) return Error();
  ForwardToOldBrivel(args);
  // Without the file every plugin is enabled; a fault in it is logged there.
  Discard(plugin::LoadCustomisedConfig(DataDirOnSystemDisk(plugin::kCustomizedConfigFile)));
  log::Info(std::string("IsStageIsoInitCalled [") + (config::IsStageISOInitCalled() ? "true" : "false") +
            "] Config is " + config::globalCfg.String());
  if (!config::IsStageISOInitCalled()) RunIsoInitStage();
  return Perform(ResolveIsoCall(args));
}

}  // namespace brivel::app

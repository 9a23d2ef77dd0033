#include "main/iso_mode.h"

#include "config/config.h"
#include "log/brivellog.h"
#include "main/run_test.h"
#include "other/check_iso.h"
#include "platform/files.h"
#include "plugin/isoinit/agent_install.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_list.h"
#include "utils/agent_lock.h"
#include "utils/execute_script.h"
#include "utils/file.h"
#include "utils/winpath.h"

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
    {"ip", Kind::kQueue, "", "Plugin_Main_CondigIP"},
    {"dns", Kind::kQueue, "", "Plugin_Main_ConfigDNS"},
    {"kms", Kind::kQueue, "", "Plugin_Main_ConfigKms"},
    {"ntp", Kind::kQueue, "", "Plugin_Main_ConfigNtp"},
    {"disk", Kind::kQueue, "", "Plugin_Main_ConfigDisk"},
    {"host", Kind::kQueue, "", "Plugin_Main_ConfigHost"},
    {"wsus", Kind::kQueue, "", "Plugin_Main_ConfigWsus"},
    {"route", Kind::kQueue, "", "Plugin_Main_ConfigRoute"},
    {"passwd", Kind::kQueue, "", "Plugin_Main_Chpwd"},
    {"hostname", Kind::kRunThenQueue, "Plugin_IsoConfig_Hostname", "Plugin_Main_ConfigHostname"},
    {"cloudinit", Kind::kQueue, "", "Plugin_Main_Cloudinit"},
    {"cloudinit_nodisk", Kind::kQueue, "", "Plugin_Main_CloudinitNodisk"},
    {"ip_segment", Kind::kQueue, "", "Plugin_Main_ConfigIpSegment"},
    {"network_reset", Kind::kQueue, "", "Plugin_Main_NetworkReset"},
    {"network_clean", Kind::kQueue, "", "Plugin_Main_NetworkClean"},
    {"set_passwd_auth", Kind::kQueue, "", "Plugin_Main_SetPwdAuth"},
    {"installZorvikService", Kind::kQueue, "", "Plugin_Main_InstallZorvikAssist"},
    {"update_driver", Kind::kRunThenExit, "Plugin_IsoConfig_InstallDriver", ""},
    {"d2sfix", Kind::kRunAndReturn, "Plugin_IsoConfig_D2sFix", ""},
    {"pagefile", Kind::kRunAndReturn, "Plugin_IsoConfig_Pagefile", ""},
    {"extend_sysvol", Kind::kRunAndReturn, "Plugin_IsoConfig_ExtendSysvol", ""},
    {"timezone_clock", Kind::kRunAndReturn, "Plugin_IsoConfig_TimezoneClock", ""},
    {"detect_os_version", Kind::kRunAndReturn, "Plugin_IsoConfig_DetectOSVersion", ""},
    {"install_os_drivers", Kind::kRunAndReturn, "Plugin_IsoConfig_UpdateDriver", ""},
};

// "update_driver" installs the drivers as an "initialize" call of the
// orchestrator would, whatever else the command line says.
const std::vector<std::string> kUpdateDriverParams = {"brivel.exe", "initialize", "windowsxxx", "hvm", "force"};

constexpr char kAssistLog[] = "C:\\Program Files\\ZorvikService\\agent.log";
constexpr char kUnsupportedCommand[] = "unsupported command";

std::string DataDirOfSystemDisk() { return std::string(1, other::SystemDisk()) + ":\\ProgramData\\zorvik\\brivel"; }

std::string DataDirOnSystemDisk(std::string_view name) { return DataDirOfSystemDisk() + "\\" + std::string(name); }

[[noreturn]] void ExitWithResult(const Error& err) {
  if (!err) utils::Exit(0, "success");
  utils::Exit(utils::GetErrorCode(err), "failed");
}

// The end of queue commands, "update_driver" and unsupported commands. The
// code is taken before logging, which may touch the last system error.
[[noreturn]] void ExitRule(const Error& err) {
  if (err) {
    const int code = utils::GetErrorCode(err);
    log::Error("AddPluginToCfg error: " + err.message());
    utils::Exit(code, "failed");
  }
  utils::Exit(0, "success");
}

Error RunNow(const IsoCall& call) {
  return plugin::ExecutePlugin(call.run_plugin, plugin::kFrequencyFirstStart, 0, 0, call.run_params);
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
    const int code = utils::GetErrorCode(err);
    log::Error("Stage_ISO_INIT execute failed " + err.message());
    utils::Exit(code, "failed");
  }
  // A queue left by an earlier series of calls on this disk is dropped.
  const std::string leftover = DataDirOnSystemDisk("GSHELL_Main");
  if (utils::IsFile(leftover) || utils::IsDir(leftover)) {
    auto lock = utils::LockAgent(DataDirOfSystemDisk());
    if (!lock.ok()) {
      const int code = utils::GetErrorCode(lock.error());
      log::Error("remove GSHELL_Main failed " + lock.error().message());
      utils::Exit(code, "failed");
    }
    (void)platform::RemoveFile(leftover);
    log::Info("The last residual GSHELL_Main has been removed ");
  }
  (void)config::SetStageISOInitCalled();
  RunTest();
}

Error Perform(const IsoCall& call) {
  switch (call.kind) {
    case Kind::kNothing:
      utils::Exit(0, "success");
    case Kind::kInitialize:
      ExitWithResult(RunNow(call));
    case Kind::kQueue:
      if (call.remove_assist_log) (void)platform::RemoveFile(kAssistLog);
      ExitRule(Queue(call));
    case Kind::kRunThenQueue:
      // The offline change comes first: when it is refused or not made,
      // the first-boot record is not queued either.
      if (Error err = RunNow(call)) ExitWithResult(err);
      ExitRule(Queue(call));
    case Kind::kRunThenExit:
      ExitRule(RunNow(call));
    case Kind::kRunAndReturn: {
      // A change not made is the call's failure, with its exit line; on
      // success the plugin's own result line ends the call, if it has one.
      auto line = plugin::ExecutePluginForResultLine(call.run_plugin, plugin::kFrequencyFirstStart, call.run_params);
      if (!line.ok()) ExitWithResult(line.error());
      if (!line.value().empty()) utils::Exit(0, line.value());
      return Error();
    }
    case Kind::kUnsupported:
      ExitRule(Error::Text(kUnsupportedCommand));
  }
  ExitRule(Error::Text(kUnsupportedCommand));
}

}  // namespace

IsoCall ResolveIsoCall(const std::vector<std::string>& args) {
  IsoCall call;
  if (args.size() < 3) return call;
  if (args[1] == "initialize") {
    call.kind = Kind::kInitialize;
    call.run_plugin = "Plugin_IsoConfig_InstallDriver";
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
    call.remove_assist_log = command.queue_plugin == "Plugin_Main_Chpwd";
    return call;
  }
  return call;
}

std::vector<std::string_view> ConfigCommandWords() {
  std::vector<std::string_view> words;
  for (const auto& command : kConfigCommands) words.push_back(command.word);
  return words;
}

void ForwardToOldBrivel(const std::vector<std::string>& args) {
  if (!plugin::ShouldForwardToOldbrivel()) return;
  const std::string old_agent = utils::JoinWinPath(utils::CurrentDir(), plugin::kOldBrivelExe);
  log::Info("ForwardToOldBrivel......");
  // The old agent writes to the serial console itself.
  log::UnInitLog();
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (Error err = utils::CreateProcess(old_agent, rest)) {
    const int code = utils::GetErrorCode(err);
    log::Error("start " + old_agent + " failed: " + err.message());
    utils::Exit(code, "failed");
  }
  if (Error err = plugin::ModifyBrivelPath(plugin::kOldBrivelImagePath))
    log::Error("ModifyBrivelPath failed: " + err.message());
  utils::Exit(0, "success");
}

Error RunInIsoMode(const std::vector<std::string>& args) {
  if (!config::globalCfg.IsIsoMode) return Error();
  ForwardToOldBrivel(args);
  (void)plugin::LoadCustomisedConfig(DataDirOnSystemDisk(plugin::kCustomizedConfigFile));
  log::Info(std::string("IsStageIsoInitCalled [") + (config::IsStageISOInitCalled() ? "true" : "false") +
            "] Config is " + config::globalCfg.String());
  if (!config::IsStageISOInitCalled()) RunIsoInitStage();
  return Perform(ResolveIsoCall(args));
}

}  // namespace brivel::app

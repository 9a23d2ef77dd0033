#include "main/main_mode.h"

#include <optional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "log/brivellog.h"
#include "main/last_resort.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"
#include "plugin/boot/plugin_main_config_disk.h"
#include "plugin/boot/plugin_main_open_rdp.h"
#include "plugin/boot/plugin_main_start_depend.h"
#include "plugin/cloud/cloudinit.h"
#include "plugin/cloud/hostname.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/last_instance.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_list.h"
#include "plugin/framework/restart_guard.h"
#include "utils/agent_lock.h"
#include "utils/execute_script.h"
#include "utils/reg.h"
#include "utils/wait_group.h"

namespace brivel::app {
namespace {

constexpr int kSysprepPasses = 500;
// The 500 one-second passes, with room for the time the passes themselves
// take; what a host-name attempt waits on the network comes out of it.
constexpr std::chrono::seconds kSysprepWait{505};
constexpr std::string_view kConfigDisk = plugin::Plugin_Main_ConfigDisk::kKind.name;
constexpr std::string_view kFirstStart = plugin::kFrequencyFirstStart;

bool ListExists(std::string_view Namespace) {
  return platform::IsFile(plugin::ProgramPath(plugin::ListFileName(Namespace, plugin::kStageMain)));
}

const char* Bool(bool b) { return b ? "true" : "false"; }

struct BootState {
  bool pre = false, gshell = false, post = false, customized = false;
  bool no_cloudinit = false;
  bool is_quenby = false;
  std::string image_path;
};

BootState ReadBootState() {
  BootState s;
  s.pre = ListExists(plugin::kNamespacePre);
  s.gshell = ListExists(plugin::kNamespaceGshell);
  s.post = ListExists(plugin::kNamespacePost);
  s.customized = ListExists(plugin::kNamespaceCustomized);
  s.image_path = utils::GetServiceImagePath("brivel").value_or("");
  s.no_cloudinit = platform::IsFile(plugin::ProgramPath(config::kNoCloudinitMarker));
  // Cloud-desktop machines register the service with a "retry" image path.
  s.is_quenby = s.image_path.find("retry") != std::string::npos;
  return s;
}

// The boot goes on whatever one list did. The framework logs each plugin it
// ran; one record that cannot run rejects the whole list, which is reported
// (the filing keeps it aside).
void RunList(std::string_view Namespace) {
  const std::string name = plugin::ListFileName(Namespace, plugin::kStageMain);
  auto plugins = plugin::LoadListToRun(Namespace, plugin::kStageMain);
  if (!plugins.ok()) {
    const std::string why = plugins.error().message();
    log::Errorf("%s rejected, none of its records runs: %s", name.c_str(), why.c_str());
    log::Errorf("BRIVEL_REPORT_ERROR:%s: %s rejected: %s", std::string(plugin::kListRejectedCategory).c_str(),
                name.c_str(), why.c_str());
    return;
  }
  // Each record's outcome is logged and filed by the framework.
  Discard(plugin::executePlgs(plugins.value(), plugin::kStageMain, /*saveFailedPlg=*/true, /*cleanFailedPlg=*/false));
}

// Cloud desktops prepare their disks themselves at first start.
void DisableConfigDiskOnQuenby(const BootState& s) {
  if (s.is_quenby) plugin::CustomizedConfigs.DisabledPlugins.emplace_back(kConfigDisk);
}

// The host name check restarts the machine when the name differs: the run
// ends here, the second's wait letting the shutdown take hold first.
void CheckHostnameOnStart() {
  if (!plugin::ModifyHostnameOnStart()) return;
  platform::Sleep(std::chrono::seconds(1));
  platform::ExitProcess(0);
}

Error IsoModeFirstStart(const BootState& s) {
  log::Info("ISO_MODE first start");
  RunList(plugin::kNamespacePre);
  RunList(plugin::kNamespaceGshell);
  RunList(plugin::kNamespacePost);
  if (s.customized) RunList(plugin::kNamespaceCustomized);
  plugin::TagAllPluginsToDelete();
  return {};
}

Error OfficialImageFirstStart(const BootState& s) {
  log::Info("NON_ISO_MODE first start");
  CheckHostnameOnStart();
  DisableConfigDiskOnQuenby(s);
  RunList(plugin::kNamespacePre);
  Discard(plugin::RunCloudinit(true, true));  // an unreachable service is logged by the probe
  RunList(plugin::kNamespacePost);
  plugin::TagAllPluginsToDelete();
  return {};
}

Error LaterStart(const BootState& s, const std::string& instance_dir) {
  log::Info("not first start");
  if (!s.no_cloudinit) {
    // During an outage only the fw_cfg part of cloud-init can run.
    if (Error err = plugin::RunCloudinit(false, false); err && !plugin::IsMataServerAvailable())
      log::Info("cloud-init metadata steps skipped: " + err.message());
  }
  const std::string per_start = (platform::WinPath(instance_dir) / plugin::kPerStartList).str();
  if (platform::IsFile(per_start)) {
    log::Info("begin to execute perStart plugins");
    if (Error err = plugin::ExecutePlugins(per_start, "", "")) {
      log::Error("PERSTART_Main execute failed " + err.message());
    } else {
      log::Info("PERSTART_Main execute OK");
    }
  }
  if (s.is_quenby) {
    log::Info("Retry plugin ......");
    plugin::RetryFailedPlugin();
    Discard(plugin::ExecutePlugin(kConfigDisk, kFirstStart, 0, 0, std::vector<std::string>{"disk"}));  // logged there
  }
  return {};
}

Error SelfDefinedImageFirstStart(const BootState& s) {
  log::Info("NON_ISO_MODE Self_defined image  first start");
  CheckHostnameOnStart();
  DisableConfigDiskOnQuenby(s);
  // Each outcome is logged by the framework; one failure stops nothing.
  Discard(plugin::ExecutePlugin(plugin::Plugin_Main_StartDepend::kKind.name, kFirstStart, 0, 0, std::nullopt));
  Discard(plugin::ExecutePlugin(plugin::Plugin_Main_OpenRDP::kKind.name, kFirstStart, 0, 0, std::nullopt));
  Discard(plugin::RunCloudinit(true, true));
  if (s.customized) RunList(plugin::kNamespaceCustomized);
  return {};
}

}  // namespace

bool isStateOfficialImageFirstBootWithoutISO() {
  return ListExists(plugin::kNamespacePre) && ListExists(plugin::kNamespacePost) &&
         !ListExists(plugin::kNamespaceGshell);
}

void WaitSysprep() {
  const bool official_first_boot = isStateOfficialImageFirstBootWithoutISO();
  bool hostname_set = false;
  // The wait is bounded by elapsed time as well as by its passes: a
  // host-name attempt waits out the network's time limits, and a service
  // that does not answer is not asked again in this wait. Elapsed, not wall
  // clock: a first boot is when the time service sets the clock by hours.
  bool service_silent = false;
  const platform::SteadyPoint deadline = platform::SteadyNow() + kSysprepWait;
  for (int pass = 0; pass < kSysprepPasses && platform::SteadyNow() < deadline; ++pass) {
    const std::string state = utils::GetImageState().value_or("");
    if (state == "IMAGE_STATE_COMPLETE") {
      log::Info("ImageState ready:" + state);
      return;
    }
    if (official_first_boot && !hostname_set && !service_silent) {
      plugin::SysprepHostnameAttempt attempt = plugin::SetHostnameOnSysprep();
      if (attempt.error) {
        log::Errorf("set hostname on sysprep error %s", attempt.error.message().c_str());
        service_silent = attempt.service_silent;
      } else {
        hostname_set = true;
      }
    }
    log::Info("ImageState:" + state);
    if (platform::SteadyNow() >= deadline) return;
    platform::Sleep(std::chrono::seconds(1));
  }
}

// `filed` is set when the lists of an earlier first start were filed here.
Error RunInMainMode(bool& filed) {
  WaitSysprep();
  const bool finishing = plugin::FinishFirstStartTagging();
  const BootState s = ReadBootState();
  log::Infof(
      "PRE_Main [%s] GSHELL_Main [%s] POST_Main [%s] CUSTOMIZED_Main [%s] IsQuenby [%s] imagePath [%s] "
      "DoNotRunCloudInitAfterReboot [%s]",
      Bool(s.pre), Bool(s.gshell), Bool(s.post), Bool(s.customized), Bool(s.is_quenby), s.image_path.c_str(),
      Bool(s.no_cloudinit));
  // Logged there; the run goes on with every plugin enabled.
  Discard(plugin::LoadCustomisedConfig(plugin::ProgramPath(plugin::kCustomizedConfigFile)));
  if (s.pre && s.gshell && s.post) return IsoModeFirstStart(s);
  if (s.pre && s.post && !s.gshell) return OfficialImageFirstStart(s);
  auto identity = plugin::GetInstanceAndLocalIp();
  if (!identity.ok()) {
    log::Error("GetInstanceAndLocalIp failed:" + identity.error().message());
    return identity.error();
  }
  const std::string& id = identity.value().instance_id;
  log::Infof("instanceId = %s", id.c_str());
  if (id != plugin::kUnavailableInstanceId && !plugin::IsMataServerAvailable())
    log::Infof("metaserver is not available, starting as the last instance %s", id.c_str());
  // The identifier names a directory: one that would lead outside the
  // program directory is refused like a failed identity.
  auto instance_dir = plugin::InstanceDir();
  if (!instance_dir.ok()) {
    log::Error("GetInstanceAndLocalIp failed:" + instance_dir.error().message());
    return instance_dir.error();
  }
  if (finishing) {
    // Filed before the later start, so that its per-start records run
    // from this boot on.
    plugin::CleanAllPlugins();
    filed = true;
  }
  // A machine whose first start ran is never taken for a self-defined
  // image, even when that first start ended before its instance directory
  // was made: that first start would reset its network.
  if (platform::IsDirectory(instance_dir.value()) || finishing) return LaterStart(s, instance_dir.value());
  return SelfDefinedImageFirstStart(s);
}

// The instance this run worked for, once its directory exists, so that a
// later boot during an outage knows the machine.
void RememberInstance() {
  auto identity = plugin::ProbedIdentity();
  if (!identity) return;
  auto dir = plugin::InstanceDirOf(identity->instance_id);
  if (dir.ok() && platform::IsDirectory(dir.value())) plugin::RememberLastInstance(identity->instance_id);
}

int RunBootBranch() {
  // One boot run at a time: a second one (the service's and a manual start)
  // would run every first-start plugin again.
  const std::string& dir = utils::CurrentDir();
  auto lock = utils::TryLockAgent(dir);
  if (!lock.ok() && lock.error().system_code() == win_error::kSharingViolation) {
    log::Info("another brivel run holds " + utils::AgentLockPath(dir) + ", this run ends");
    return 0;
  }
  // A lock that cannot be made at all must not keep the machine unconfigured.
  if (!lock.ok()) log::Error("agent lock failed, the run goes on without it: " + lock.error().message());
  // A run killed while it replaced a file (the restart count) left its
  // temporary file; nothing else writes here now.
  platform::RemoveLeftoverTemporaries(dir);
  // The first starts that tag their lists at the end of the run.
  const bool tags_lists = ListExists(plugin::kNamespacePre) && ListExists(plugin::kNamespacePost);
  // Its failures are logged where they happen; the lists are filed all the same.
  bool filed = false;
  const int failed = RunGuarded("boot run", [&filed] { Discard(RunInMainMode(filed)); });
  // Left untagged, the lists would run into the same error at the next boot
  // and every boot after it: they are filed as if the run had ended.
  if (failed != 0 && tags_lists) plugin::TagAllPluginsToDelete();
  if (!filed || (failed != 0 && tags_lists)) plugin::CleanAllPlugins();
  RememberInstance();
  utils::WaitGroup().Wait();
  if (failed != 0) {
    // No reboot: one asked for before the error would come again with it.
    log::Error("brivel execution ended by an unexpected error, no reboot");
    return failed;
  }
  log::Infof("brivel execution completed,need reboot [%s]", Bool(plugin::NeedReoot));
  if (!plugin::NeedReoot) {
    plugin::ResetRestartCount();
    return 0;
  }
  (void)plugin::GuardedRestart();  // it logs why a restart was refused or failed
  return 0;
}

}  // namespace brivel::app

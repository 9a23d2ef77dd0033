/*
 * Brings the guest's computer name in line with the host name in the metadata, by two roads.
 * ModifyHostnameOnStart runs the hostname plugin and asks for a restart; SetHostnameOnSysprep
 * writes the name into the answer file instead. Both fetch the name over HTTP and compare it in
 * its cut form with the current one before changing anything. A marker file per instance carries
 * state across the restart, so the start road does not restart again and again over a name that
 * will not stick.
 */
#include "plugin/cloud/hostname.h"

#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "plugin/boot/plugin_main_config_hostname.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_list.h"
#include "plugin/framework/restart_guard.h"
#include "utils/http.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr std::string_view kPluginName = Plugin_Main_ConfigHostname::kKind.name;
constexpr char kReportCategory[] = "config_hostname_error";
constexpr std::string_view kMarkerSuffix = "_HOSTNAME_CONFIGURED";

// Callers pass fixed texts, so the name itself stays out of the report line.
void Report(const char* detail) { log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", kReportCategory, detail); }

std::string Shown(std::string_view value) { return utils::PrintableValue(value); }

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string is found at every position and the loop would
// not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The marker lives in the program directory: the working directory the
// agent inherits is whatever its starter had, which is no place for state.
Result<std::string> MarkerPath(std::string_view instId) {
  // The id becomes part of a file name, so it is checked before the path is built. The set, is and
  // clear functions all get their path here and so share this check.
  if (Error err = CheckInstanceId(instId)) return err;
  return ProgramPath(std::string(instId) + std::string(kMarkerSuffix));
}

}  // namespace

// Without a dot, find gives npos and substr keeps the whole name; a name that starts with a dot
// gives an empty label. The result points into the caller's bytes and must not outlive them.
std::string_view FirstLabel(std::string_view name) { return name.substr(0, name.find('.')); }

// Compared cut, as the registry holds it: comparing the whole name would
// find a difference at every start.
std::string ComputerNameOf(std::string_view name) {
  return std::string(FirstLabel(name).substr(0, kMaxComputerName));
}

// The label is taken before the test for empty, so ".example.com" is refused as empty. The form
// check comes last, so it judges exactly the bytes that would be written.
Result<std::string> CheckedHostname(std::string_view who, std::string_view name) {
  name = FirstLabel(name);
  if (name.empty()) {
    Report("hostname is empty");
    return Error::System(win_error::kInvalidParameter, "hostName is empty");
  }
  // Too long is reported but is no failure: a label of 18 bytes goes on with its first 15.
  if (name.size() > kMaxComputerName) {
    Report("hostname is too long");
    name = name.substr(0, kMaxComputerName);
  }
  if (Error err = utils::CheckForm(who, utils::ValueForm::kComputerName, name)) return err;
  return std::string(name);
}

// Four exact spellings count as empty; an element with an attribute or a blank inside does not
// match and stays as it is. A lower-case element comes out as ComputerName, e.g. "<computername/>"
// becomes "<ComputerName>web01</ComputerName>".
Result<std::string> FillComputerNameElements(std::string xml, std::string_view name) {
  auto escaped = utils::EscapeXmlText(name);
  if (!escaped.ok()) return escaped.error();
  const std::string element = "<ComputerName>" + escaped.value() + "</ComputerName>";
  for (const char* empty :
       {"<computername></computername>", "<computername/>", "<ComputerName></ComputerName>", "<ComputerName/>"})
    ReplaceAll(xml, empty, element);
  return xml;
}

Error FillUnattendComputerName(std::string_view path, std::string_view name) {
  // Tried before the file is read, so a name that cannot be escaped fails without touching the
  // disk. The result is dropped, because FillComputerNameElements takes the raw name and escapes
  // it itself; passing the escaped one would escape it twice.
  if (auto escaped = utils::EscapeXmlText(name); !escaped.ok()) return escaped.error();
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto xml = FillComputerNameElements(std::move(text).value(), name);
  if (!xml.ok()) return xml.error();
  return platform::ReplaceFile(path, xml.value());
}

Error modifyHostnameInUnattendFile(std::string_view hostname) {
  auto name = CheckedHostname("modifyHostnameInUnattendFile", hostname);
  if (!name.ok()) return name.error();
  return FillUnattendComputerName(kUnattendFile, name.value());
}

// The marker has no content: that the file exists is all isHostnameConfigured looks at.
Error setHostnameConfigured(std::string_view instId) {
  auto path = MarkerPath(instId);
  if (!path.ok()) return path.error();
  auto file = platform::File::Open(path.value(), platform::OpenMode::kReadWriteTruncate);
  return file.ok() ? Error() : file.error();
}

Result<bool> isHostnameConfigured(std::string_view instId) {
  auto path = MarkerPath(instId);
  if (!path.ok()) return path.error();
  auto info = platform::Stat(path.value());
  if (info.ok()) return true;
  const uint32_t code = info.error().system_code();
  // These two codes mean the marker is absent. Any other failure leaves the question open and goes
  // back as an error, not as false.
  if (code == win_error::kFileNotFound || code == win_error::kPathNotFound) return false;
  return info.error();
}

Error clearHostnameConfigured(std::string_view instId) {
  auto path = MarkerPath(instId);
  if (!path.ok()) return path.error();
  return platform::RemoveFile(path.value());
}

bool ModifyHostnameOnStart() {
  if (CustomizedConfigs.IsPlugDisabled(kPluginName)) {
    log::Info("plugin " + std::string(kPluginName) + " is disabled");
    return false;
  }
  // Has to come before GetInstanceAndLocalIp, which during an outage hands out a substitute
  // identity whose local address is only a placeholder and no use for the request below. The first
  // call can block for minutes while it probes.
  if (!IsMataServerAvailable()) return false;
  auto identity = GetInstanceAndLocalIp();
  if (!identity.ok()) {
    log::Error("GetInstanceAndLocalIp failed:" + identity.error().message());
    return false;
  }
  const std::string& id = identity.value().instance_id;
  log::Infof("ip=%s instanceId=%s", identity.value().local_ip.c_str(), id.c_str());

  // A current name that cannot be read counts as empty, so it differs from any non-empty wanted
  // name and the check goes on.
  const std::string current = platform::PhysicalDnsHostName().value_or("");
  auto name = utils::HTTPGet(MetadataUrl(kPathHostname), identity.value().local_ip);
  if (!name.ok()) {
    log::Errorf("HttpGet hostname error %s", name.error().message().c_str());
    return false;
  }
  const std::string wanted = ComputerNameOf(name.value());
  if (current == wanted) return false;
  // A name no computer can have is refused, once, by the cloud-init run
  // that follows; restarting for it would change nothing.
  if (!utils::HasForm(utils::ValueForm::kComputerName, wanted)) return false;

  auto configured = isHostnameConfigured(id);
  // A marker found here means an earlier start already tried, yet the names still differ.
  // Restarting again could go on forever, so the marker is removed and the boot continues under
  // the current name.
  if (configured.ok() && configured.value()) {
    if (Error err = clearHostnameConfigured(id)) log::Errorf("clearHostnameConfigured error %s", err.message().c_str());
    log::Info("has already set hostname skip");
    return false;
  }
  // Written before the plugin runs and the machine restarts, so that the next start can find it. A
  // failed write is logged and does not stop the change.
  if (Error err = setHostnameConfigured(id)) log::Errorf("setHostnameConfigured error %s", err.message().c_str());
  // The plugin gets the name as the metadata gave it, not the cut form used for the comparison.
  if (ExecutePlugin(kPluginName, kFrequencyFirstStart, 1, 0, std::vector<std::string>{"hostname", name.value()}))
    return false;
  // Past the count the plugin's request stands, and the end of the run
  // reports it held back.
  if (!RestartAllowed()) return false;
  // False when held back or when the shutdown command failed.
  return GuardedRestart();
}

Error TrySetHostnameOnSysprep() { return SetHostnameOnSysprep().error; }

// service_silent is set where finding the identity or fetching the name fails; a failure to read
// the current name or edit the answer file leaves it false. A disabled plugin and a name that
// already matches both return an empty error, which is success.
SysprepHostnameAttempt SetHostnameOnSysprep() {
  if (CustomizedConfigs.IsPlugDisabled(kPluginName)) {
    log::Info("plugin " + std::string(kPluginName) + " is disabled");
    return {};
  }
  // A single pass that remembers nothing, unlike the start road: no long wait for the service, and
  // no substitute identity when it is silent.
  auto found = findAvailableIpAndInstid();
  if (!found.ok()) {
    log::Errorf("GetInstanceAndLocalIp failed:%s on sysprep", found.error().message().c_str());
    return {found.error(), true};
  }
  const std::string& ip = found.value().local_ip;
  log::Infof("main nic ip=%s instanceId=%s on sysprep", ip.c_str(), found.value().instance_id.c_str());

  auto current = platform::PhysicalDnsHostName();
  if (!current.ok()) {
    log::Errorf("get hostname error %s on sysprep", current.error().message().c_str());
    return {current.error()};
  }
  auto name = utils::HTTPGet(MetadataUrl(kPathHostname), ip);
  if (!name.ok()) {
    log::Errorf("HttpGet hostname error %s on sysprep", name.error().message().c_str());
    return {name.error(), true};
  }
  if (current.value() == ComputerNameOf(name.value())) {
    log::Info("local hostname is already the same as the hostname in metadata");
    return {};
  }
  log::Infof("change the hostname in unattendfile to [%s] on sysprep", Shown(name.value()).c_str());
  return {modifyHostnameInUnattendFile(name.value())};
}

}  // namespace brivel::plugin

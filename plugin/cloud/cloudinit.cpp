/*
 * Applies the cloud's configuration in a fixed order, from the network and fw_cfg steps through
 * the disks to the metadata values. RunCloudinit loads the record kept for the instance id and
 * gives it to a MetadataRun, whose server and host name steps fetch a value, compare it with the
 * recorded one, overwrite the field and start a plugin through Run. The record is written last, so
 * the next start compares against it. Plugin errors never reach the caller.
 */
#include "plugin/cloud/cloudinit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/brivellog.h"
#include "platform/win_errors.h"
#include "plugin/boot/plugin_main_cloudinit_user_data.h"
#include "plugin/boot/plugin_main_config_disk.h"
#include "plugin/boot/plugin_main_config_hostname.h"
#include "plugin/boot/plugin_main_config_kms.h"
#include "plugin/boot/plugin_main_config_ntp.h"
#include "plugin/boot/plugin_main_config_wsus.h"
#include "plugin/boot/plugin_main_extend_volume.h"
#include "plugin/boot/plugin_main_network_clean.h"
#include "plugin/cloud/fwcfg_stand.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_list.h"
#include "utils/http.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

// Results are logged and recorded by the framework; the run goes on.
void Run(std::string_view name, std::vector<std::string> params, int32_t need_reboot = 0) {
  Discard(ExecutePlugin(name, kFrequencyFirstStart, need_reboot, 0, std::move(params)));
}

// Metadata values reach the log only as printable text: a CR LF in a value
// must not forge a record.
std::string Shown(std::string_view value) { return utils::PrintableValue(value); }

// info_ starts as the last record and becomes the next one: a step overwrites its field before
// starting the plugin, while a failed fetch leaves the old value for the next comparison.
class MetadataRun {
 public:
  MetadataRun(std::string local_ip, bool has_last, MetaserverInfo info)
      : local_ip_(std::move(local_ip)), has_last_(has_last), info_(std::move(info)) {}

  void Hostname() {
    auto name = Fetch(kPathHostname, "hostname");
    if (!name) return;
    log::Infof("CloudInit hostname=%s", Shown(*name).c_str());
    if (!Changed(info_.Hostname, *name)) return;
    log::Infof("Change hostname=[%s] to [%s]", Shown(info_.Hostname).c_str(), Shown(*name).c_str());
    info_.Hostname = *name;
    Run(Plugin_Main_ConfigHostname::kKind.name, {"hostname", *name}, /*need_reboot=*/1);
  }

  // `field` has to be a member of info_, reached through info(): assigning it is what puts the new
  // value into the record written at the end.
  void Server(std::string_view path, std::string_view what, std::string& field, std::string_view plugin,
              std::string_view word) {
    auto value = Fetch(path, what);
    if (!value || !Changed(field, *value)) return;
    field = *value;
    Run(plugin, {std::string(word), *value});
  }

  void Ntp() {
    auto body = Fetch(kPathNtpServers, "ntp");
    if (!body) return;
    // Joined before comparing, because the record holds the comma form and a raw answer with a
    // line break would differ every time.
    const std::string list = JoinLines(*body);
    if (!Changed(info_.NtpServer, list)) return;
    info_.NtpServer = list;
    Run(Plugin_Main_ConfigNtp::kKind.name, {"ntp", list});
  }

  void UserData() {
    // User data runs on the instance's first run only: asking for it on a
    // later start would only let a stalled answer hold up every boot.
    if (has_last_) {
      log::Info("later start of the instance, user data not requested");
      return;
    }
    const std::string url = MetadataUrl(kPathUserData);
    auto data = utils::HTTPGet(url, local_ip_, utils::kMaxUserDataBytes);
    if (!data.ok()) {
      log::Infof("HttpGet userData fail retry %s", data.error().message().c_str());
      // There is no third attempt: if this one fails too, the plugin is not started and the run
      // goes on to write the record.
      data = utils::HTTPGetWithin(url, local_ip_, kUserDataRetryLimit, utils::kMaxUserDataBytes);
      if (!data.ok()) {
        log::Errorf("HttpBlockGet userData error  %s", data.error().message().c_str());
        return;
      }
    }
    Run(Plugin_Main_CloudinitUserData::kKind.name, {"userdata", data.value()});
  }

  MetaserverInfo& info() { return info_; }

 private:
  std::optional<std::string> Fetch(std::string_view path, std::string_view what) {
    auto value = utils::HTTPGet(MetadataUrl(path), local_ip_);
    if (value.ok()) return std::move(value).value();
    log::Errorf("HttpGet %s error %s", std::string(what).c_str(), value.error().message().c_str());
    return std::nullopt;
  }

  // Without a record even an empty value counts as changed, although it equals the empty field;
  // with one, only a different value does.
  bool Changed(const std::string& last, const std::string& now) const { return !has_last_ || last != now; }

  std::string local_ip_;
  bool has_last_;
  MetaserverInfo info_;
};

}  // namespace

std::string JoinLines(const std::string& body) {
  std::string out;
  size_t start = 0;
  while (true) {
    // For "a\r\nb" the break is found at 1, "a" and a comma are added and start becomes 3; the
    // next search finds nothing, substr clamps the huge length and adds "b". A trailing break
    // leaves a trailing comma, and a lone "\n" does not split.
    size_t end = body.find("\r\n", start);
    out += body.substr(start, end - start);
    if (end == std::string::npos) return out;
    out += ',';
    start = end + 2;
  }
}

Error RunCloudinit(bool configDisk, bool networkClean) {
  if (networkClean) Run(Plugin_Main_NetworkClean::kKind.name, {"network_clean"});
  // Comes before the availability check, so the fw_cfg password and boot commands do not depend on
  // the metadata service.
  DoStand();
  if (!IsMataServerAvailable()) return Error::Text("metaserver is not available");

  auto identity = GetInstanceAndLocalIp();
  if (!identity.ok()) {
    log::Infof("GetInstanceAndLocalIp failed:%s", identity.error().message().c_str());
    return identity.error();
  }
  const std::string& id = identity.value().instance_id;
  const std::string& ip = identity.value().local_ip;

  if (configDisk) {
    Run(Plugin_Main_ConfigDisk::kKind.name, {"disk"});
    Run(Plugin_Main_ExtendVolume::kKind.name, {"disk"});
  }

  auto last = getLastMetaserverInfo(id);
  if (last.ok()) log::Info("get last metaserver info success");
  // A record that exists and cannot be read is not "no record": the values
  // are applied again, but the user data never runs again on a guess.
  const bool unreadable = !last.ok() && last.error().system_code() != win_error::kFileNotFound;
  if (unreadable)
    log::Errorf("METASERVER of instance %s cannot be read (%s): the metadata values are applied again, the user "
                "data is not run again",
                id.c_str(), last.error().message().c_str());
  log::Infof("ip=%s instanceId=%s", ip.c_str(), id.c_str());

  // An unreadable record counts as a previous run with empty fields: non-empty values differ and
  // are applied, while UserData returns early.
  MetadataRun run(ip, last.ok() || unreadable, last.ok() ? last.value() : MetaserverInfo{});
  run.Hostname();
  run.Server(kPathWsusServer, "wsus", run.info().WsusServer, Plugin_Main_ConfigWsus::kKind.name, "wsus");
  run.Server(kPathKmsServer, "kms", run.info().KmsServer, Plugin_Main_ConfigKms::kKind.name, "kms");
  run.Ntp();
  run.UserData();

  // The plugins have already run by now, so a failed write is only logged and the result stays
  // success.
  if (Error err = writeMetaserverInfo(id, run.info()))
    log::Errorf("writeMetaserverInfo error %s", err.message().c_str());
  return {};
}

}  // namespace brivel::plugin

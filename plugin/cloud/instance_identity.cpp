/*
 * Finds out which instance this machine is by asking the metadata service from each local address.
 * findAvailableIpAndInstid makes one pass; IsMataServerAvailable repeats it until it gets an
 * answer or gives up, and keeps the outcome in the globals below. GetInstanceAndLocalIp and
 * CurrentInstanceId run that probe when needed, while ProbedIdentity only reads what is there. The
 * globals have no lock, so the first probe must be over before another thread reads them.
 */
#include "plugin/cloud/instance_identity.h"

#include <chrono>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "platform/win_errors.h"
#include "plugin/cloud/last_instance.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/instance_dir.h"
#include "utils/http.h"

namespace brivel::plugin {
namespace {

// 30 passes with a wait of 10 seconds after each failed one make 300 seconds, plus the time the
// requests take.
constexpr int kProbeAttempts = 30;
constexpr std::chrono::seconds kProbeWait{10};

// Written once, by the first IsMataServerAvailable; only read afterwards.
bool gHasTestMetaServer = false;
bool gMetaServerAvailable = false;
std::string gInstanceId;
std::string gLocalIp;

InstanceIdentityProvider& Provider() {
  static InstanceIdentityProvider provider;
  return provider;
}

std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

}  // namespace

Result<InstanceIdentity> findAvailableIpAndInstid() {
  auto ips = utils::GetLocalIps();
  if (!ips.ok()) return ips.error();
  log::Infof("GetLocalIps returns:%s", ListText(ips.value()).c_str());
  const std::string url = MetadataUrl(kPathInstanceId);
  // Holds the error of the last unusable id. The loop goes on after one, because another address
  // may still get a usable id, and that one wins.
  Error refused;
  for (const std::string& ip : ips.value()) {
    auto id = utils::HTTPGet(url, ip);
    if (id.ok() && !id.value().empty()) {
      refused = CheckInstanceId(id.value());
      if (!refused) return InstanceIdentity{id.value(), ip};
      continue;
    }
    log::Infof("HTTPGet %s", id.error().message().c_str());
  }
  // Goes before the general message, because IsMataServerAvailable uses the error's code to tell
  // an unusable id from an outage and stop early.
  if (refused) return refused;
  return Error::Text("metaserver is not available");
}

bool IsMataServerAvailable() {
  if (gHasTestMetaServer) return gMetaServerAvailable;
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    auto found = findAvailableIpAndInstid();
    if (found.ok()) {
      gInstanceId = found.value().instance_id;
      gLocalIp = found.value().local_ip;
      gMetaServerAvailable = true;
      break;
    }
    // An id that cannot name the instance directory is the service's
    // answer, not an outage: asking again would only delay the boot.
    if (found.error().system_code() == win_error::kInvalidName) {
      log::Errorf("GetInstanceAndLocalIp failed:%s, going on as %s", found.error().message().c_str(),
                  kUnavailableInstanceId);
      break;
    }
    platform::Sleep(kProbeWait);
  }
  // Set after a failed probe too, so later callers get false at once instead of waiting through
  // all the passes again.
  gHasTestMetaServer = true;
  return gMetaServerAvailable;
}

Result<InstanceIdentity> GetInstanceAndLocalIp() {
  // A test provider is asked first, so while one is set this function does not start a probe.
  if (Provider()) return Provider()();
  // During an outage a machine that ran as an instance before stays that
  // instance; only one that never reached the service is the shared one.
  if (!IsMataServerAvailable())
    return InstanceIdentity{LastInstance().value_or(kUnavailableInstanceId), kUnknownLocalIp};
  return InstanceIdentity{gInstanceId, gLocalIp};
}

Result<std::string> CurrentInstanceId() {
  auto identity = GetInstanceAndLocalIp();
  if (!identity.ok()) return identity.error();
  return identity.value().instance_id;
}

std::optional<InstanceIdentity> ProbedIdentity() {
  // Both flags are needed: after a failed probe the first is set while the id and address are
  // still empty.
  if (!gHasTestMetaServer || !gMetaServerAvailable) return std::nullopt;
  return InstanceIdentity{gInstanceId, gLocalIp};
}

void SetInstanceIdentityProviderForTesting(InstanceIdentityProvider provider) {
  Provider() = std::move(provider);
}

void ForgetMetaserverProbeForTesting() {
  gHasTestMetaServer = false;
  gMetaServerAvailable = false;
  gInstanceId.clear();
  gLocalIp.clear();
}

}  // namespace brivel::plugin

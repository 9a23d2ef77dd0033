// Who this machine is: the instance identifier that names the instance
// directory, and the local address the metadata service answered from.
// The service is probed once per process; the outcome holds until it ends.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"

namespace brivel::plugin {

struct InstanceIdentity {
  std::string instance_id;
  std::string local_ip;
};

// What GetInstanceAndLocalIp gives on a guest that cannot reach the service.
inline constexpr char kUnavailableInstanceId[] = "metaservernotavailable";
inline constexpr char kUnknownLocalIp[] = "unknow";

// One pass over the local addresses, asking the service for the instance id
// from each in turn; the first that gets a non-empty id wins. Nothing is
// remembered. Fails with the address listing's error, with CheckInstanceId's
// error when an answer was an id that cannot name the instance directory, or
// with "metaserver is not available" when no address got an id.
Result<InstanceIdentity> findAvailableIpAndInstid();

// Whether the service answers. The first call probes it (up to 30 passes of
// findAvailableIpAndInstid, 10 seconds of agent time after each failed
// one) and remembers the outcome and the identity; later calls only return
// what was remembered. An unusable id ends the probe at once, reported in
// one error record, and the service counts as unavailable. Cannot fail.
bool IsMataServerAvailable();

// The identity remembered by the probe (running it first if needed); on a
// guest that cannot reach the service, the last instance it ran as
// (LastInstance) or else kUnavailableInstanceId, with kUnknownLocalIp.
// Never fails, unless a test provider says otherwise.
Result<InstanceIdentity> GetInstanceAndLocalIp();

// The identity the probe found, when it has run and the service answered.
// Never probes.
std::optional<InstanceIdentity> ProbedIdentity();

// Test seam, unused by the agent: while set, GetInstanceAndLocalIp returns
// what `provider` gives. An empty provider removes it.
using InstanceIdentityProvider = std::function<Result<InstanceIdentity>()>;
void SetInstanceIdentityProviderForTesting(InstanceIdentityProvider provider);

// Test seam, unused by the agent: forgets the probe's outcome, so the next
// IsMataServerAvailable probes again.
void ForgetMetaserverProbeForTesting();

}  // namespace brivel::plugin

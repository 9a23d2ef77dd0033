// Who this machine is: the instance identifier that names the instance
// directory, and the local address the metadata service answered from.
#pragma once

#include <functional>
#include <string>

#include "platform/error.h"

namespace brivel::plugin {

struct InstanceIdentity {
  std::string instance_id;
  std::string local_ip;
};

// The identity of this instance. The metadata client that finds it is not
// part of this build yet: until it is, this fails with "metadata client is
// not available in this build", and everything keyed by the instance (the
// failure records, the filing of used lists) is skipped and logged.
Result<InstanceIdentity> GetInstanceAndLocalIp();

// Test seam, unused by the agent: while set, GetInstanceAndLocalIp returns
// what `provider` gives. An empty provider removes it.
using InstanceIdentityProvider = std::function<Result<InstanceIdentity>()>;
void SetInstanceIdentityProviderForTesting(InstanceIdentityProvider provider);

}  // namespace brivel::plugin

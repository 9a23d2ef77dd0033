/*
 * Answers the identity query from one process-wide provider slot: the setter fills or clears it,
 * the getter calls it, and an empty slot gives an error.
 */
#include "plugin/instance_identity.h"

namespace brivel::plugin {
namespace {

InstanceIdentityProvider& Provider() {
  static InstanceIdentityProvider provider;
  return provider;
}

}  // namespace

Result<InstanceIdentity> GetInstanceAndLocalIp() {
  if (Provider()) return Provider()();
  return Error::Text("metadata client is not available in this build");
}

void SetInstanceIdentityProviderForTesting(InstanceIdentityProvider provider) {
  Provider() = std::move(provider);
}

}  // namespace brivel::plugin

// The cloud-init run: applies what the cloud tells the instance through
// fw_cfg and the metadata service, each value through its Main plugin and
// only when it differs from the value the last run applied.
#pragma once

#include <chrono>
#include <string>

#include "platform/error.h"

namespace brivel::plugin {

// The retry of a failed user-data request is bounded by this much agent
// time, so a service that stalls mid-answer cannot hold the boot forever.
inline constexpr std::chrono::minutes kUserDataRetryLimit{5};

// The NTP servers' answer as one list: "a\r\nb" -> "a,b"; every piece is
// kept, empty ones included. Cannot fail.
std::string JoinLines(const std::string& body);

// With `networkClean` returns every adapter to DHCP first; runs the fw_cfg
// step; then, when the metadata service answers, prepares data disks and the
// system volume (`configDisk`), applies the changed host name, update,
// activation and time servers, runs the user data on the instance's first
// run, and records the values in METASERVER. Returns "metaserver is not
// available" when the service cannot be reached, the identity's error when
// there is none, and success otherwise, whatever the plugins did.
Error RunCloudinit(bool configDisk, bool networkClean);

}  // namespace brivel::plugin

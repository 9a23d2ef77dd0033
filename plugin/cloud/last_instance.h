// The instance this machine last ran as, kept in the program directory so
// that a boot during a metadata outage stays a later start of that
// instance instead of becoming a new machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivel::plugin {

// The file in the program directory that names the instance.
inline constexpr std::string_view kLastInstanceFile = "LAST_INSTANCE";

// Records `instId` (replaced whole) unless it is recorded already. Logs its
// failure.
void RememberLastInstance(std::string_view instId);

// The recorded instance, when the record reads as an instance identifier
// and its instance directory still exists.
std::optional<std::string> LastInstance();

}  // namespace brivel::plugin

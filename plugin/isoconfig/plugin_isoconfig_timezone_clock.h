// Plugin_IsoConfig_TimezoneClock: sets the time zone and hardware clock of the offline guest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "plugin/framework/plugin.h"

namespace brivel::plugin {

class Plugin_IsoConfig_TimezoneClock : public PluginBase {
 public:
  static constexpr PluginKind kKind{"Plugin_IsoConfig_TimezoneClock", kRuleIsoConfig, 0};
  explicit Plugin_IsoConfig_TimezoneClock(Plugin record) : PluginBase(kKind, std::move(record)) {}

  // Params[1] is a city of the city map or "NULL" (no time-zone change),
  // Params[2] "utc", "localtime" or "NULL" (no clock change). Sets the time
  // zone with DISM, then the clock mode in the offline SYSTEM hive; a failed
  // time-zone step leaves the clock alone and is the result. Fails before any
  // change with fewer than three parameters, with "invalid city <city>" for a
  // city without a time zone, and with the form error for a time-zone name
  // that must not reach a command line.
  Error Execute() override;
};

// The helpers below work on the guest disk of the runtime configuration,
// whose letter the plugin has checked before it calls them.

// The time-zone name of `city` in section "timezone" of the guest's
// citymaptz.ini; empty when the map cannot be read or has no such city.
std::string getTimeZoneFromCity(const std::string& city);

// Runs DISM through cmd.exe on the guest image to set `timezone`, which
// must have the time-zone name form (checked by the caller); logs DISM's
// output. Returns the script's error.
Error isoSetTimeZone(const std::string& timezone);

// "utc" sets RealTimeIsUniversal 1, "localtime" 0 in the offline SYSTEM hive;
// any other word changes nothing (the hive is still mounted and unmounted).
// Returns the error of mounting, opening the control set, or the write.
Error isoSetUTC(const std::string& utc);

// Sets DWORD RealTimeIsUniversal of Control\TimeZoneInformation below the
// open control set `Key`. Returns the open or write error.
Error changeUTCValue(const platform::RegistryKey& Key, uint32_t value);

}  // namespace brivel::plugin

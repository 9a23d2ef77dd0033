/*
 * Applies a city name and a clock word to an offline Windows image: the time zone through DISM,
 * and the hardware clock mode through a DWORD in its SYSTEM hive. Execute does the checking, since
 * the helpers paste the drive letter and the zone name into paths and a command line as they get
 * them. The city is first turned into a zone name by the map on the guest disk, and that name is
 * then checked for form.
 */
#include "plugin/isoconfig/plugin_isoconfig_timezone_clock.h"

#include "config/config.h"
#include "config/paths.h"
#include "log/brivellog.h"
#include "utils/execute_script.h"
#include "utils/ini.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

constexpr std::string_view kNoChange = "NULL";

std::string GuestDisk() { return std::string(1, static_cast<char>(config::globalCfg.GuestSystemDisk)); }

}  // namespace

std::string getTimeZoneFromCity(const std::string& city) {
  auto map = utils::LoadIni(config::DataDirOn(GuestDisk()[0]) + "\\citymaptz.ini");
  if (!map.ok()) return "";
  return map.value().Section("timezone").Value(city);
}

Error isoSetTimeZone(const std::string& timezone) {
  const std::string command = "dism /image:" + GuestDisk() + ":\\ /Set-TimeZone:\"" + timezone + "\"";
  utils::CommandResult r = utils::ExecuteScript(false, command);
  log::Infof("stdout:%s stderr:%s err:%s", r.std_out.c_str(), r.std_err.c_str(), r.error.message().c_str());
  return r.error;
}

Error changeUTCValue(const platform::RegistryKey& Key, uint32_t value) {
  auto tz = Key.OpenSubKey("Control\\TimeZoneInformation", utils::kFullAccess);
  if (!tz.ok()) return tz.error();
  return tz.value().SetDword("RealTimeIsUniversal", value);
}

Error isoSetUTC(const std::string& utc) {
  auto ctlset = utils::GuestControlSet::Open(GuestDisk()[0]);
  if (!ctlset.ok()) return ctlset.error();
  Error work;
  if (utc == "utc") work = changeUTCValue(ctlset.value().key(), 1);
  if (utc == "localtime") work = changeUTCValue(ctlset.value().key(), 0);
  return ctlset.value().Finish(std::move(work));
}

Error Plugin_IsoConfig_TimezoneClock::Execute() {
  const ParamList& params = record().Params;
  // The parameter check leaves the count to Execute; refused the same way.
  if (!params || params->size() < 3) {
    std::string joined;
    // The loop tests `params` again because a record without a list also gets here; the joined
    // text is then empty.
    for (size_t i = 0; params && i < params->size(); ++i) joined += (i > 0 ? " " : "") + (*params)[i];
    return ParameterRefusal(std::string(kKind.name) + " invalid parameter:" + joined);
  }
  if (auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk); !disk.ok())
    return disk.error();
  const std::string& city = (*params)[1];
  const std::string& clock = (*params)[2];
  // The match is exact, so "null" in lower case would be looked up as a city.
  const bool should_tz = city != kNoChange;
  const bool should_utc = clock != kNoChange;
  if (should_tz) {
    const std::string timezone = getTimeZoneFromCity(city);
    if (timezone.empty()) return ParameterRefusal("invalid city " + utils::PrintableValue(city));
    if (auto err = utils::CheckForm(kKind.name, utils::ValueForm::kTimeZoneName, timezone)) return err;
    if (auto err = isoSetTimeZone(timezone)) return err;
  }
  return should_utc ? isoSetUTC(clock) : Error();
}

}  // namespace brivel::plugin

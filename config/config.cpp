/*
 * Fills globalCfg with what is known about the guest. In ISO mode a JSON cache that decodes is
 * enough; otherwise the release is detected from the guest's CurrentVersion key, read from the
 * live registry or, in ISO mode, from the guest's SOFTWARE hive mounted for the purpose. Detection
 * takes the mode and the disk letter from globalCfg, so LoadConfig sets those two first, and in
 * ISO mode it saves the result for the next call. The marker of the IsoInit stage is separate: a
 * registry value that shares no state with the configuration.
 */
#include "config/config.h"

#include <nlohmann/json.hpp>

#include "config/guest_os.h"
#include "log/brivellog.h"
#include "other/check_iso.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/winpath.h"
#include "utils/cpuid.h"
#include "utils/execute_script.h"
#include "utils/json_document.h"
#include "utils/privilege.h"
#include "utils/reg.h"

namespace brivel::config {

// Nothing here locks it, so LoadConfig has to finish before another thread reads it.
RuntimeConfig globalCfg;

namespace {

using platform::RootKey;
constexpr const char* kCacheName = "ConfigCache.json";
// Relative to the SOFTWARE root, so that the live key and the mounted hive can share it.
constexpr const char* kCurrentVersion = "Microsoft\\Windows NT\\CurrentVersion";

// Detection collects its result here, so a failed one leaves the matching fields of globalCfg as
// they were.
struct GuestOsInfo {
  std::string arch, version, driver_dir, product_name;
  bool support = false;
};

std::string CachePath() { return (platform::WinPath(utils::CurrentDir()) / kCacheName).str(); }

// A value of the wrong type fails the whole file: the agent did not write it.
Error CacheBool(const utils::JsonDocument& v, std::string_view key, bool& out) {
  // The type is tested first because get throws on a mismatch, while callers expect an Error; out
  // then stays unchanged.
  if (!v.is_boolean()) return Error::Text("ConfigCache.json: " + std::string(key) + " is not a boolean");
  out = v.get<bool>();
  return Error();
}

Error CacheText(const utils::JsonDocument& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return Error::Text("ConfigCache.json: " + std::string(key) + " is not a string");
  out = v.get<std::string>();
  return Error();
}

Error CacheLetter(const utils::JsonDocument& v, uint8_t& out) {
  // The range is checked before the cast, which would turn 256 into 0. 99 passes as 'c'; -1 and
  // 99.0 fail because neither is stored as an unsigned integer.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > 255)
    return Error::Text("ConfigCache.json: guestSystemDisk is not an 8-bit number");
  out = static_cast<uint8_t>(v.get<uint64_t>());
  return Error();
}

std::string EncodeCache(const RuntimeConfig& c) {
  nlohmann::ordered_json j;
  j["isIsoMode"] = c.IsIsoMode;
  // Stored as a number, 99 for 'c', which is the form CacheLetter accepts.
  j["guestSystemDisk"] = c.GuestSystemDisk;
  j["arch"] = c.Arch;
  j["driverDir"] = c.DriverDir;
  j["version"] = c.Version;
  j["hyperVisorVendorId"] = c.HyperVisorVendorId;
  j["productName"] = c.ProductName;
  j["supportstandard"] = c.SupportStandard;
  // By default dump throws on text that is not valid UTF-8; replace puts U+FFFD in its place.
  // Indent -1 keeps the document on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error loadConfigFromCache() {
  std::string path = CachePath();
  if (!platform::IsFile(path)) return Error::Text("ConfigCache.json not found");
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto cfg = DecodeConfigCache(text.value());
  if (!cfg.ok()) return cfg.error();
  // Assigned only after the whole text has decoded, so a bad cache leaves globalCfg untouched.
  globalCfg = std::move(cfg).value();
  return Error();
}

Error writeConfigToCache() { return platform::ReplaceFile(CachePath(), EncodeCache(globalCfg)); }

// A value that cannot be read becomes empty text: without BuildLabEx, Describe looks for SysWOW64,
// and without ProductName the release is ClassifyProduct's fallback.
std::string ReadText(const platform::RegistryKey& key, const char* name) {
  return key.GetString(name).value_or("");
}

GuestOsInfo Describe(const platform::RegistryKey& key, char disk) {
  GuestOsInfo info;
  std::string build_lab = ReadText(key, "BuildLabEx");
  // The directory is looked up only when BuildLabEx is empty; for disk 'c' that is
  // c:\Windows\SysWOW64.
  bool wow64 = build_lab.empty() && platform::IsDirectory(std::string(1, disk) + ":\\Windows\\SysWOW64");
  info.arch = ArchOf(build_lab, wow64);
  info.product_name = ReadText(key, "ProductName");
  ReleaseInfo release = ClassifyProduct(info.product_name);
  info.version = release.version;
  info.driver_dir = release.driver_dir;
  info.support = release.support;
  return info;
}

Result<GuestOsInfo> getGuestOsInfo() {
  char disk = static_cast<char>(globalCfg.GuestSystemDisk);
  if (!globalCfg.IsIsoMode) {
    // Read only, and from the 64-bit view: a 32-bit agent on 64-bit Windows
    // would otherwise read the WOW6432Node copy of the key.
    auto key = platform::RegistryKey::Open(RootKey::kLocalMachine, std::string("SOFTWARE\\") + kCurrentVersion,
                                           platform::kKeyRead | platform::kKeyWow64_64Key);
    if (!key.ok()) return key.error();
    return Describe(key.value(), disk);
  }
  std::string hive = std::string(1, disk) + ":\\Windows\\System32\\config\\SOFTWARE";
  // The hive appears under HKEY_LOCAL_MACHINE as kSoftwareMount, which is why the key opened below
  // starts with that name and not with SOFTWARE.
  auto mounted = utils::MountedHive::Mount(utils::kSoftwareMount, hive);
  if (!mounted.ok()) {
    log::Errorf("BRIVEL_REPORT_ERROR:registry_access_error RegLoadKey err:%s", mounted.error().message().c_str());
    return mounted.error();
  }
  // The key is closed when the lambda returns, before the hive goes.
  Result<GuestOsInfo> result = [&]() -> Result<GuestOsInfo> {
    auto key = platform::RegistryKey::Open(
        RootKey::kLocalMachine, std::string(utils::kSoftwareMount) + "\\" + kCurrentVersion, platform::kKeyAllAccess);
    if (!key.ok()) return key.error();
    return Describe(key.value(), disk);
  }();
  // Unmounted explicitly so that a failure can be reported. A detection error takes precedence
  // over it, but after a good detection a failed unmount fails the call.
  Error unmounted = mounted.value().Unmount();
  if (unmounted && result.ok()) return unmounted;
  return result;
}

}  // namespace

Result<RuntimeConfig> DecodeConfigCache(std::string_view text) {
  auto parsed = utils::DecodeJsonDocument(text, "ConfigCache.json: ");
  if (!parsed.ok()) return parsed.error();
  const utils::JsonDocument& j = parsed.value();
  if (!j.is_object()) return Error::Text("ConfigCache.json: not a JSON object");
  RuntimeConfig c;
  // Two spellings of one key, such as arch and ARCH, both match, and the one visited last stays.
  for (const auto& [key, value] : j.items()) {
    Error err;
    if (utils::SameKey(key, "isIsoMode")) err = CacheBool(value, "isIsoMode", c.IsIsoMode);
    else if (utils::SameKey(key, "guestSystemDisk")) err = CacheLetter(value, c.GuestSystemDisk);
    else if (utils::SameKey(key, "arch")) err = CacheText(value, "arch", c.Arch);
    else if (utils::SameKey(key, "driverDir")) err = CacheText(value, "driverDir", c.DriverDir);
    else if (utils::SameKey(key, "version")) err = CacheText(value, "version", c.Version);
    else if (utils::SameKey(key, "hyperVisorVendorId"))
      err = CacheText(value, "hyperVisorVendorId", c.HyperVisorVendorId);
    else if (utils::SameKey(key, "productName")) err = CacheText(value, "productName", c.ProductName);
    else if (utils::SameKey(key, "supportstandard")) err = CacheBool(value, "supportstandard", c.SupportStandard);
    // An unknown key leaves err empty and is passed over; the first value of the wrong type ends
    // the decoding, and the partly filled c is dropped.
    if (err) return err;
  }
  return c;
}

std::string RuntimeConfig::String() const {
  return std::string("{IsIsoMode: ") + (IsIsoMode ? "true" : "false") +
         "; systemdisk: " + std::string(1, static_cast<char>(GuestSystemDisk)) +
         "; HyperVisorVendorId:" + HyperVisorVendorId + "}";
}

Error LoadConfig() {
  // Without them a hive load below fails with its own error.
  Discard(utils::EnablePrivilege("SeRestorePrivilege", true));
  Discard(utils::EnablePrivilege("SeBackupPrivilege", true));
  // A hit replaces every field, IsIsoMode and GuestSystemDisk included, with the file's values. An
  // error from the cache is dropped here and leads to a fresh detection.
  if (other::IsIsoMode() && loadConfigFromCache().ok()) return Error();

  // getGuestOsInfo reads these two fields to choose the registry source and the drive, so they
  // must be set before it runs. They stay set if it fails.
  globalCfg.IsIsoMode = other::IsIsoMode();
  globalCfg.GuestSystemDisk = static_cast<uint8_t>(other::SystemDisk());
  auto info = getGuestOsInfo();
  if (!info.ok()) {
    if (globalCfg.IsIsoMode) log::Errorf("getGuestOsInfo failed %s", info.error().message().c_str());
    return info.error();
  }
  globalCfg.Arch = info.value().arch;
  globalCfg.Version = info.value().version;
  globalCfg.DriverDir = info.value().driver_dir;
  globalCfg.ProductName = info.value().product_name;
  globalCfg.HyperVisorVendorId = utils::GetHyperVisorVendorId();
  globalCfg.SupportStandard = info.value().support;
  if (globalCfg.IsIsoMode) Discard(writeConfigToCache());  // without it, the next call detects again
  return Error();
}

// A key that does not open, a missing value and a stored 0 all count as not called.
bool IsStageISOInitCalled() {
  auto key = platform::RegistryKey::Open(RootKey::kLocalMachine, "SYSTEM", platform::kKeyAllAccess);
  if (!key.ok()) {
    log::Errorf("OpenKey HKEY_LOCAL_MACHINE\\SYSTEM failed:%s", key.error().message().c_str());
    return false;
  }
  auto v = key.value().GetInteger("brivel.inst");
  return v.ok() && v.value() != 0;
}

Error SetStageISOInitCalled() {
  auto key = platform::RegistryKey::Create(RootKey::kLocalMachine, "SYSTEM", platform::kKeyAllAccess);
  if (!key.ok()) {
    log::Errorf("OpenKey HKEY_LOCAL_MACHINE\\SYSTEM failed:%s", key.error().message().c_str());
    return key.error();
  }
  // Any nonzero number would do for IsStageISOInitCalled; the name must match the one it reads.
  Error err = key.value().SetDword("brivel.inst", 1);
  if (err) log::Errorf("SetDWordValue HKEY_LOCAL_MACHINE\\SYSTEM failed:%s", err.message().c_str());
  return err;
}

}  // namespace brivel::config

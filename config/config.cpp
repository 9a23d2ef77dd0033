#include "config/config.h"

#include <nlohmann/json.hpp>

#include "config/guest_os.h"
#include "log/brivellog.h"
#include "other/check_iso.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "utils/cpuid.h"
#include "utils/execute_script.h"
#include "utils/file.h"
#include "utils/privilege.h"
#include "utils/reg.h"

namespace brivel::config {

RuntimeConfig globalCfg;

namespace {

using platform::RootKey;
constexpr const char* kCacheName = "ConfigCache.json";
constexpr const char* kCurrentVersion = "Microsoft\\Windows NT\\CurrentVersion";

struct GuestOsInfo {
  std::string arch, version, driver_dir, product_name;
  bool support = false;
};

std::string CachePath() { return utils::CurrentDir() + "\\" + kCacheName; }

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string EncodeCache(const RuntimeConfig& c) {
  nlohmann::ordered_json j;
  j["isIsoMode"] = c.IsIsoMode;
  j["guestSystemDisk"] = c.GuestSystemDisk;
  j["arch"] = c.Arch;
  j["driverDir"] = c.DriverDir;
  j["version"] = c.Version;
  j["hyperVisorVendorId"] = c.HyperVisorVendorId;
  j["productName"] = c.ProductName;
  j["supportstandard"] = c.SupportStandard;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error loadConfigFromCache() {
  std::string path = CachePath();
  if (!utils::IsFile(path)) return Error::Text("ConfigCache.json not found");
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto cfg = DecodeConfigCache(text.value());
  if (!cfg.ok()) return cfg.error();
  globalCfg = std::move(cfg).value();
  return Error();
}

Error writeConfigToCache() { return platform::ReplaceFile(CachePath(), EncodeCache(globalCfg)); }

std::string ReadText(const platform::RegistryKey& key, const char* name) {
  return key.GetString(name).value_or("");
}

GuestOsInfo Describe(const platform::RegistryKey& key, char disk) {
  GuestOsInfo info;
  std::string build_lab = ReadText(key, "BuildLabEx");
  bool wow64 = build_lab.empty() && utils::IsDir(std::string(1, disk) + ":\\Windows\\SysWOW64");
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
    auto key = platform::RegistryKey::Open(RootKey::kLocalMachine, std::string("SOFTWARE\\") + kCurrentVersion,
                                           platform::kKeyAllAccess);
    if (!key.ok()) return key.error();
    return Describe(key.value(), disk);
  }
  std::string hive = std::string(1, disk) + ":\\Windows\\System32\\config\\SOFTWARE";
  if (auto err = utils::LoadKey(RootKey::kLocalMachine, utils::kSoftwareMount, hive)) {
    log::Errorf("BRIVEL_REPORT_ERROR:registry_access_error RegLoadKey err:%s", err.message().c_str());
    return err;
  }
  Result<GuestOsInfo> result = Error();
  {
    auto key = platform::RegistryKey::Open(
        RootKey::kLocalMachine, std::string(utils::kSoftwareMount) + "\\" + kCurrentVersion, platform::kKeyAllAccess);
    if (key.ok()) {
      result = Describe(key.value(), disk);
    } else {
      result = key.error();
    }
  }  // the key is closed before the hive goes
  Error unmounted = utils::UnLoadKey(RootKey::kLocalMachine, utils::kSoftwareMount);
  if (unmounted && result.ok()) return unmounted;
  return result;
}

}  // namespace

Result<RuntimeConfig> DecodeConfigCache(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error::Text("ConfigCache.json: not a JSON object");
  RuntimeConfig c;
  try {
    for (auto& [key, value] : j.items()) {
      std::string k = LowerCase(key);
      if (k == "isisomode") {
        c.IsIsoMode = value.get<bool>();
      } else if (k == "guestsystemdisk") {
        if (!value.is_number_unsigned() || value.get<uint64_t>() > 255)
          return Error::Text("ConfigCache.json: guestSystemDisk is not an 8-bit number");
        c.GuestSystemDisk = static_cast<uint8_t>(value.get<uint64_t>());
      } else if (k == "arch") {
        c.Arch = value.get<std::string>();
      } else if (k == "driverdir") {
        c.DriverDir = value.get<std::string>();
      } else if (k == "version") {
        c.Version = value.get<std::string>();
      } else if (k == "hypervisorvendorid") {
        c.HyperVisorVendorId = value.get<std::string>();
      } else if (k == "productname") {
        c.ProductName = value.get<std::string>();
      } else if (k == "supportstandard") {
        c.SupportStandard = value.get<bool>();
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Error::Text(std::string("ConfigCache.json: ") + e.what());
  }
  return c;
}

std::string RuntimeConfig::String() const {
  return std::string("{IsIsoMode: ") + (IsIsoMode ? "true" : "false") +
         "; systemdisk: " + std::string(1, static_cast<char>(GuestSystemDisk)) +
         "; HyperVisorVendorId:" + HyperVisorVendorId + "}";
}

Error LoadConfig() {
  (void)utils::EnablePrivilege("SeRestorePrivilege", true);
  (void)utils::EnablePrivilege("SeBackupPrivilege", true);
  if (other::IsIsoMode() && loadConfigFromCache().ok()) return Error();

  globalCfg.IsIsoMode = other::IsIsoMode();
  globalCfg.GuestSystemDisk = static_cast<uint8_t>(other::SystemDisk());
  auto info = getGuestOsInfo();
  if (!info.ok()) {
    if (globalCfg.IsIsoMode) {
      log::Errorf("getGuestOsInfo failed %s", info.error().message().c_str());
      platform::ExitProcess(utils::GetErrorCode(info.error()));
    }
    return info.error();
  }
  globalCfg.Arch = info.value().arch;
  globalCfg.Version = info.value().version;
  globalCfg.DriverDir = info.value().driver_dir;
  globalCfg.ProductName = info.value().product_name;
  globalCfg.HyperVisorVendorId = utils::GetHyperVisorVendorId();
  globalCfg.SupportStandard = info.value().support;
  if (globalCfg.IsIsoMode) (void)writeConfigToCache();
  return Error();
}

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
  Error err = key.value().SetDword("brivel.inst", 1);
  if (err) log::Errorf("SetDWordValue HKEY_LOCAL_MACHINE\\SYSTEM failed:%s", err.message().c_str());
  return err;
}

}  // namespace brivel::config

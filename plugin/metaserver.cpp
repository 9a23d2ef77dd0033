#include "plugin/metaserver.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "plugin/plugin_clean.h"
#include "plugin/plugin_list.h"
#include "utils/file.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMetaserverFile = "METASERVER";

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

bool IsSafeInstanceId(std::string_view instId) {
  // Windows drops trailing dots and blanks from a name, which would fold
  // "i-1." into the directory of "i-1" (and ".." out of the directory).
  if (instId.empty() || instId.size() > kMaxInstanceIdChars || instId.back() == '.') return false;
  for (char c : instId) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

Error CheckInstanceId(std::string_view instId) {
  if (IsSafeInstanceId(instId)) return Error();
  return Error::System(win_error::kInvalidName, "invalid instance id: " + utils::PrintableValue(instId));
}

std::string MetadataUrl(std::string_view path) {
  std::string address = platform::MetadataServerOverride().value_or(std::string(kMetadataAddress));
  return "http://" + address + std::string(path);
}

std::string EncodeMetaserverInfo(const MetaserverInfo& info) {
  Json j = Json::object();
  j["wsusServer"] = info.WsusServer;
  j["hostname"] = info.Hostname;
  j["kmsServer"] = info.KmsServer;
  j["ntpServer"] = info.NtpServer;
  // Bytes that are not UTF-8 become U+FFFD rather than failing the write.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<MetaserverInfo> DecodeMetaserverInfo(std::string_view json) {
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const Json::exception& e) {
    return Error::Text(e.what());
  }
  MetaserverInfo info;
  if (doc.is_null()) return info;
  if (!doc.is_object())
    return Error::Text("json: cannot unmarshal " + std::string(doc.type_name()) + " into MetaserverInfo");
  struct Field {
    std::string_view key;
    std::string* out;
  } fields[] = {{"wsusServer", &info.WsusServer},
                {"hostname", &info.Hostname},
                {"kmsServer", &info.KmsServer},
                {"ntpServer", &info.NtpServer}};
  for (const auto& [key, value] : doc.items()) {
    for (const Field& f : fields) {
      if (!SameKey(key, f.key) || value.is_null()) continue;
      if (!value.is_string())
        return Error::Text("json: cannot unmarshal " + std::string(value.type_name()) + " into field " +
                           std::string(f.key) + " of type string");
      *f.out = value.get<std::string>();
    }
  }
  return info;
}

Result<std::string> MetaserverInfoPath(std::string_view instId) {
  auto dir = InstanceDirOf(instId);
  if (!dir.ok()) return dir.error();
  return dir.value() + "\\" + std::string(kMetaserverFile);
}

Result<MetaserverInfo> getLastMetaserverInfo(std::string_view instId) {
  auto path = MetaserverInfoPath(instId);
  if (!path.ok()) return path.error();
  if (!utils::IsFile(path.value())) return Error::Text("No METASERVER info");
  auto text = platform::ReadFile(path.value());
  if (!text.ok()) return text.error();
  return DecodeMetaserverInfo(text.value());
}

Error writeMetaserverInfo(std::string_view instId, const MetaserverInfo& info) {
  auto dir = InstanceDirOf(instId);
  if (!dir.ok()) return dir.error();
  // The instance directory also keeps failure records, which can carry a
  // password; a failure to create it shows at the write.
  if (!utils::IsDir(dir.value())) (void)platform::CreateDirectories(dir.value(), /*owner_only=*/true);
  return platform::ReplaceFile(dir.value() + "\\" + std::string(kMetaserverFile), EncodeMetaserverInfo(info));
}

}  // namespace brivel::plugin

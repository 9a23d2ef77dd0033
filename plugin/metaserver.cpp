/*
 * Keeps an instance's last metaserver values as JSON in a METASERVER file in its instance
 * directory, and builds metadata URLs. writeMetaserverInfo encodes the values and replaces the
 * file; getLastMetaserverInfo goes to the same path, reads the text and decodes it. Both take the
 * directory from InstanceDirOf and stop at its error, before any file is touched.
 */
#include "plugin/metaserver.h"

#include "platform/files.h"
#include "platform/system_info.h"
#include "plugin/plugin_clean.h"
#include "plugin/plugin_list.h"
#include "utils/file.h"
#include "utils/json_document.h"

namespace brivel::plugin {
namespace {

using Json = utils::JsonDocument;

constexpr std::string_view kMetaserverFile = "METASERVER";

}  // namespace

// Refuses control characters and the characters Windows bars from file names: "i-1" passes, "a:b"
// does not. An empty ID has no character to refuse and gives true.
bool IsSafeInstanceId(std::string_view instId) {
  for (char c : instId) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and non-ASCII
    // UTF-8 text would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string MetadataUrl(std::string_view path) {
  // An override replaces the default address. The path is appended as it is, so it must bring its
  // own leading slash.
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
  auto parsed = utils::DecodeJsonDocument(json, "json: ");
  if (!parsed.ok()) return parsed.error();
  const Json& doc = parsed.value();
  MetaserverInfo info;
  // A JSON null is a success that leaves the info as constructed, the same result as an object
  // without known keys.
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
      // Unknown keys are passed over and a null leaves its field untouched; another non-string
      // value under a known key fails the whole decoding.
      if (!utils::SameKey(key, f.key) || value.is_null()) continue;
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

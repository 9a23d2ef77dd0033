#include "plugin/cloud/metaserver.h"

#include <optional>

#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"
#include "plugin/framework/instance_dir.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_list.h"
#include "utils/hex.h"
#include "utils/json_document.h"
#include "utils/utf8.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using Json = utils::JsonDocument;

constexpr std::string_view kMetaserverFile = "METASERVER";

}  // namespace

std::string MetadataUrl(std::string_view path) {
  std::string address = platform::MetadataServerOverride().value_or(std::string(kMetadataAddress));
  return "http://" + address + std::string(path);
}

namespace {

// The JSON text of the file can only hold UTF-8, but a metadata value is
// bytes. A value that is not UTF-8 is kept in a second key, "<key>Hex",
// beside its printable form, so the next run compares the same bytes.
constexpr std::string_view kHexSuffix = "Hex";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

struct Field {
  std::string_view key;
  std::string MetaserverInfo::*member;
};
constexpr Field kFields[] = {{"wsusServer", &MetaserverInfo::WsusServer},
                             {"hostname", &MetaserverInfo::Hostname},
                             {"kmsServer", &MetaserverInfo::KmsServer},
                             {"ntpServer", &MetaserverInfo::NtpServer}};

}  // namespace

std::string EncodeMetaserverInfo(const MetaserverInfo& info) {
  Json j = Json::object();
  for (const Field& f : kFields) j[std::string(f.key)] = info.*f.member;
  for (const Field& f : kFields)
    if (!utils::IsUtf8(info.*f.member)) j[std::string(f.key) + std::string(kHexSuffix)] = utils::ToHex(info.*f.member);
  // Bytes that are not UTF-8 become U+FFFD in the printable form.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<MetaserverInfo> DecodeMetaserverInfo(std::string_view json) {
  auto parsed = utils::DecodeJsonDocument(json, "json: ");
  if (!parsed.ok()) return parsed.error();
  const Json& doc = parsed.value();
  MetaserverInfo info;
  if (doc.is_null()) return info;
  if (!doc.is_object())
    return Error::Text("json: cannot unmarshal " + std::string(doc.type_name()) + " into MetaserverInfo");
  for (const auto& [key, value] : doc.items()) {
    for (const Field& f : kFields) {
      if (!utils::SameKey(key, f.key) || value.is_null()) continue;
      if (!value.is_string())
        return Error::Text("json: cannot unmarshal " + std::string(value.type_name()) + " into field " +
                           std::string(f.key) + " of type string");
      info.*f.member = value.get<std::string>();
    }
  }
  // The exact bytes, where the writer kept them, win over the printable form.
  for (const auto& [key, value] : doc.items()) {
    for (const Field& f : kFields) {
      if (!value.is_string() || !utils::SameKey(key, std::string(f.key) + std::string(kHexSuffix))) continue;
      if (auto bytes = FromHex(value.get_ref<const std::string&>())) info.*f.member = *bytes;
    }
  }
  return info;
}

Result<std::string> MetaserverInfoPath(std::string_view instId) {
  auto dir = InstanceDirOf(instId);
  if (!dir.ok()) return dir.error();
  return (platform::WinPath(dir.value()) / kMetaserverFile).str();
}

Result<MetaserverInfo> getLastMetaserverInfo(std::string_view instId) {
  auto path = MetaserverInfoPath(instId);
  if (!path.ok()) return path.error();
  if (!platform::Exists(path.value()))
    return Error::System(win_error::kFileNotFound, "No METASERVER info");
  auto text = platform::ReadFile(path.value());
  if (!text.ok()) return text.error();
  return DecodeMetaserverInfo(text.value());
}

Error writeMetaserverInfo(std::string_view instId, const MetaserverInfo& info) {
  auto dir = InstanceDirOf(instId);
  if (!dir.ok()) return dir.error();
  // The instance directory also keeps failure records, which can carry a
  // password; a failure to create it shows at the write.
  if (!platform::IsDirectory(dir.value())) Discard(platform::CreateDirectories(dir.value(), /*owner_only=*/true));
  return platform::ReplaceFile((platform::WinPath(dir.value()) / kMetaserverFile).str(), EncodeMetaserverInfo(info));
}

}  // namespace brivel::plugin

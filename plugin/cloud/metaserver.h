// The instance metadata service: where it is, what it is asked, and the
// METASERVER record of the values the last cloud-init run applied.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::plugin {

// The service's address when the platform names no other.
inline constexpr std::string_view kMetadataAddress = "169.254.169.254";

inline constexpr std::string_view kPathInstanceId = "/latest/meta-data/instance-id";
inline constexpr std::string_view kPathHostname = "/latest/meta-data/hostname";
inline constexpr std::string_view kPathWsusServer = "/latest/meta-data/wsus-server/wu-server";
inline constexpr std::string_view kPathKmsServer = "/latest/meta-data/kms-server";
inline constexpr std::string_view kPathNtpServers = "/latest/meta-data/ntp-conf/ntp-servers";
inline constexpr std::string_view kPathUserData = "/latest/user-data/";

// "http://" + the service's address + `path`.
std::string MetadataUrl(std::string_view path);

// The last metadata values applied for one instance.
struct MetaserverInfo {
  std::string WsusServer;
  std::string Hostname;
  std::string KmsServer;
  std::string NtpServer;

  bool operator==(const MetaserverInfo&) const = default;
};

// The compact JSON object with all four keys, in field order. Cannot fail.
std::string EncodeMetaserverInfo(const MetaserverInfo& info);
// Keys match without regard to case; unknown keys are ignored and missing
// ones stay empty. Fails on bad JSON or a value that is not a string.
Result<MetaserverInfo> DecodeMetaserverInfo(std::string_view json);

// The METASERVER file of instance `instId`. Fails with "invalid instance
// id: <id>" when the id would name something outside the program directory.
Result<std::string> MetaserverInfoPath(std::string_view instId);

// Reads the METASERVER record of `instId`. Fails with "No METASERVER info"
// when there is no such file, otherwise with the read or decoding error:
// any failure means there is no usable earlier record.
Result<MetaserverInfo> getLastMetaserverInfo(std::string_view instId);

// Stores `info` as the METASERVER record of `instId`, creating the instance
// directory when needed; the file is replaced whole, so a failure leaves the
// old record. Returns the path or write error.
Error writeMetaserverInfo(std::string_view instId, const MetaserverInfo& info);

}  // namespace brivel::plugin

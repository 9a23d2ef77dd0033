/*
 * Keeps the id of the last instance in one small file and gives it back when GetInstanceAndLocalIp
 * cannot reach the service. What is read is checked again before use, so a damaged or outdated
 * record counts as none.
 */
#include "plugin/cloud/last_instance.h"

#include "log/brivellog.h"
#include "platform/files.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/cloud/metaserver.h"
#include "plugin/framework/plugin_clean.h"
#include "plugin/framework/plugin_list.h"

namespace brivel::plugin {
namespace {

// Instance identifiers are short; a longer record is not ours.
constexpr size_t kMaxRecordBytes = 256;

std::string RecordPath() { return ProgramPath(kLastInstanceFile); }

std::optional<std::string> ReadRecord() {
  const std::string path = RecordPath();
  if (!platform::IsFile(path)) return std::nullopt;
  auto file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file.ok()) return std::nullopt;
  // One byte more than the limit, so an overlong record shows: 257 bytes read are refused, not
  // taken as a cut id of 256.
  char buffer[kMaxRecordBytes + 1];
  auto n = file.value().Read(buffer, sizeof buffer);
  if (!n.ok() || n.value() == 0 || n.value() > kMaxRecordBytes) return std::nullopt;
  return std::string(buffer, n.value());
}

}  // namespace

void RememberLastInstance(std::string_view instId) {
  // A missing or unreadable record compares unequal to any id and is therefore written anew.
  if (ReadRecord() == std::string(instId)) return;
  if (Error err = platform::ReplaceFile(RecordPath(), instId))
    log::Errorf("write %s failed %s", std::string(kLastInstanceFile).c_str(), err.message().c_str());
}

std::optional<std::string> LastInstance() {
  auto id = ReadRecord();
  // The outage placeholder names no real instance, so it is not given back as one.
  if (!id || *id == kUnavailableInstanceId || !IsSafeInstanceId(*id)) return std::nullopt;
  auto dir = InstanceDirOf(*id);
  if (!dir.ok() || !platform::IsDirectory(dir.value())) return std::nullopt;
  return id;
}

}  // namespace brivel::plugin

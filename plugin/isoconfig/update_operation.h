// The driver update request and its answer, as JSON texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "utils/winversion.h"

namespace brivel::plugin {

// One requested operation. Members are kept as given; only "upgrade" and
// "rollback" with "virtio" or "nvme", exactly, are acted on.
struct UpdateOperationEntry {
  std::string InstallType;
  std::string Version;
  std::string Name;

  bool operator==(const UpdateOperationEntry&) const = default;
};
using UpdateOperation = std::vector<UpdateOperationEntry>;

// Decodes a request: a JSON array (or null) of objects (or nulls) with the
// string members "installType", "version" and "name", keys matched without
// regard to case, other keys ignored. Fails with the JSON error on bad JSON
// or a member of another type. The request comes from outside, so every
// non-empty installType and name must be a plain word, and the version of a
// "rollback" entry a decimal number, each checked with CheckForm naming
// `plugin`; a non-empty version of another entry must be one as well.
Result<UpdateOperation> DecodeUpdateOperation(std::string_view plugin, std::string_view json);

// What a request asks for; a later rollback of a family replaces the
// version of an earlier one.
struct UpdateRequest {
  bool bUpdateVirtio = false;
  bool bUpdateNvme = false;
  bool bRollBackVirtio = false;
  float rollback_virtio_version = 0;
  bool bRollBackNvme = false;
  float rollback_nvme_version = 0;
  bool bRollBackInBox = false;  // "rollback"/"nvme" with version 0
};
UpdateRequest DeriveUpdateRequest(const UpdateOperation& operation);

// One family's versions before and after a run.
struct UpdateResultEntry {
  std::string OriginVersion;
  std::string CurrentVersion;
  std::string Name;
};
using UpdateResult = std::vector<UpdateResultEntry>;

// The compact JSON array of objects with "originVersion",
// "currentVersion" and "name" in this order. Fails with the encoder's error
// on text that is not UTF-8.
Result<std::string> EncodeUpdateResult(const UpdateResult& result);

// "%d.%d.%d.%d" of the four parts.
std::string DottedVersion(const utils::WinVersion& v);

}  // namespace brivel::plugin

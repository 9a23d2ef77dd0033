/*
 * Converts the driver update request from JSON into flags and versions, and the outcome back into
 * JSON. Decoding has two passes: the first fills the entries and fails on wrong types, the second
 * checks the form of the filled members. DeriveUpdateRequest then folds the list into one request
 * and relies on those checks when it parses versions.
 */
#include "plugin/isoconfig/update_operation.h"

#include <cstdlib>

#include "utils/json_document.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using Json = utils::JsonDocument;
using utils::SameKey;
using utils::ValueForm;

Error DecodeString(const Json& v, std::string_view field, std::string& out) {
  // Null counts as not given: the member keeps what it had, which is empty unless an earlier key
  // filled it.
  if (v.is_null()) return {};
  if (!v.is_string())
    return Error::Text("json: cannot unmarshal " + std::string(v.type_name()) + " into field " + std::string(field) +
                       " of type string");
  out = v.get<std::string>();
  return {};
}

Error DecodeEntry(const Json& v, UpdateOperationEntry& out) {
  if (v.is_null()) return {};
  if (!v.is_object())
    return Error::Text("json: cannot unmarshal " + std::string(v.type_name()) + " into UpdateOperation entry");
  // Keys that differ only in case fill the same member, and the one visited last wins.
  for (const auto& [key, value] : v.items()) {
    Error err;
    if (SameKey(key, "installType")) err = DecodeString(value, "installType", out.InstallType);
    else if (SameKey(key, "version")) err = DecodeString(value, "version", out.Version);
    else if (SameKey(key, "name")) err = DecodeString(value, "name", out.Name);
    if (err) return err;
  }
  return {};
}

Error CheckEntry(std::string_view plugin, const UpdateOperationEntry& e) {
  if (!e.InstallType.empty())
    if (Error err = utils::CheckForm(plugin, ValueForm::kWord, e.InstallType)) return err;
  if (!e.Name.empty())
    if (Error err = utils::CheckForm(plugin, ValueForm::kWord, e.Name)) return err;
  // A rollback is checked even with an empty version, because the number decides which rollback is
  // run; an upgrade may leave it out.
  if (e.InstallType == "rollback" || !e.Version.empty())
    return utils::CheckForm(plugin, ValueForm::kBuildNumber, e.Version);
  return {};
}

float ParseBuild(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

}  // namespace

Result<UpdateOperation> DecodeUpdateOperation(std::string_view plugin, std::string_view json) {
  auto parsed = utils::DecodeJsonDocument(json, "json: ");
  if (!parsed.ok()) return parsed.error();
  const Json& doc = parsed.value();
  UpdateOperation operation;
  if (doc.is_null()) return operation;
  if (!doc.is_array())
    return Error::Text("json: cannot unmarshal " + std::string(doc.type_name()) + " into UpdateOperation");
  // The entries start empty, so a null element stays an empty entry, which passes the checks and
  // asks for nothing.
  operation.resize(doc.size());
  for (size_t i = 0; i < doc.size(); ++i)
    if (Error err = DecodeEntry(doc[i], operation[i])) return err;
  for (const auto& e : operation)
    if (Error err = CheckEntry(plugin, e)) return err;
  return operation;
}

UpdateRequest DeriveUpdateRequest(const UpdateOperation& operation) {
  UpdateRequest r;
  for (const auto& e : operation) {
    bool virtio = e.Name == "virtio";
    bool nvme = e.Name == "nvme";
    if (e.InstallType == "upgrade") {
      // The flags are only ever switched on, so a later entry for another family cannot undo an
      // earlier upgrade.
      r.bUpdateVirtio |= virtio;
      r.bUpdateNvme |= nvme;
    } else if (e.InstallType == "rollback" && virtio) {
      r.bRollBackVirtio = true;
      r.rollback_virtio_version = ParseBuild(e.Version);
    } else if (e.InstallType == "rollback" && nvme) {
      float v = ParseBuild(e.Version);
      // Version "0" selects the in-box driver, while "17000" selects the previous package. Two
      // entries can set both flags; for virtio, 0 is kept as an ordinary version.
      if (v != 0) {
        r.bRollBackNvme = true;
        r.rollback_nvme_version = v;
      } else {
        r.bRollBackInBox = true;
      }
    }
  }
  return r;
}

Result<std::string> EncodeUpdateResult(const UpdateResult& result) {
  Json list = Json::array();
  for (const auto& e : result) {
    Json j = Json::object();
    j["originVersion"] = e.OriginVersion;
    j["currentVersion"] = e.CurrentVersion;
    j["name"] = e.Name;
    list.push_back(std::move(j));
  }
  // dump throws on text that is not valid UTF-8; the exception is turned into an Error here so
  // that it does not reach the caller.
  try {
    return list.dump();
  } catch (const Json::exception& e) {
    return Error::Text(e.what());
  }
}

std::string DottedVersion(const utils::WinVersion& v) {
  // Parts 100, 85, 104 and 20800 give "100.85.104.20800".
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Patch) + "." +
         std::to_string(v.Build);
}

}  // namespace brivel::plugin

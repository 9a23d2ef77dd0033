// The typed accessors of a registry key, over the raw value calls each
// backend provides (GetValue: type and bytes; SetValue: type and bytes), so
// that both builds read, write and refuse alike.
#include "platform/common/regf_values.h"
#include "platform/registry.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

Error WrongType(std::string_view name) {
  return Error::System(win_error::kInvalidData, "registry value " + std::string(name) +
                                                    " (unexpected type): " +
                                                    win_error::SystemMessage(win_error::kInvalidData));
}

}  // namespace

Result<std::string> RegistryKey::GetString(std::string_view name) const {
  auto v = GetValue(name);
  if (!v.ok()) return v.error();
  if (v.value().type != ValueType::kSz && v.value().type != ValueType::kExpandSz) return WrongType(name);
  // Up to the stored terminator: what a careless writer put after it goes.
  return DecodeSz(v.value().data);
}

Result<uint64_t> RegistryKey::GetInteger(std::string_view name) const {
  auto v = GetValue(name);
  if (!v.ok()) return v.error();
  size_t want = v.value().type == ValueType::kDword ? 4 : v.value().type == ValueType::kQword ? 8 : 0;
  if (want == 0 || v.value().data.size() != want) return WrongType(name);
  return DecodeInteger(v.value().data);
}

Result<std::vector<std::string>> RegistryKey::GetStrings(std::string_view name) const {
  auto v = GetValue(name);
  if (!v.ok()) return v.error();
  if (v.value().type != ValueType::kMultiSz) return WrongType(name);
  return DecodeMultiSz(v.value().data);
}

Error RegistryKey::SetString(std::string_view name, std::string_view value) {
  return SetValue(name, {ValueType::kSz, EncodeSz(value)});
}

Error RegistryKey::SetExpandString(std::string_view name, std::string_view value) {
  return SetValue(name, {ValueType::kExpandSz, EncodeSz(value)});
}

// REG_MULTI_SZ cannot hold an empty string (it would end the list) or a NUL:
// such a list is refused with 87 before anything is written, rather than
// stored and read back shorter.
Error RegistryKey::SetStrings(std::string_view name, const std::vector<std::string>& values) {
  auto data = EncodeMultiSz(values);
  if (!data.ok()) return data.error();
  return SetValue(name, {ValueType::kMultiSz, std::move(data).value()});
}

Error RegistryKey::SetDword(std::string_view name, uint32_t value) {
  return SetValue(name, {ValueType::kDword, EncodeDword(value)});
}

Error RegistryKey::SetQword(std::string_view name, uint64_t value) {
  return SetValue(name, {ValueType::kQword, EncodeQword(value)});
}

}  // namespace brivel::platform

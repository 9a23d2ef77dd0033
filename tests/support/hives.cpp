/*
 * Moves registry hives between hive text, files of the emulated machine and plain values a test
 * can compare. Every function that takes a Windows path maps it with machine.Host and works on
 * that host file through hivegen. Writing and dumping throw on failure, since the test cannot go
 * on without them, while the Read functions turn a failure into nullopt. The typed readers build
 * on ReadHiveValue and add a check of the stored type.
 */
#include "tests/support/hives.h"

#include <filesystem>
#include <stdexcept>

#include "platform/common/regf_values.h"
#include "tools/hivegen/hive_file.h"

namespace brivel::testing {

std::string HivePath(char drive, const std::string& name) {
  return std::string(1, drive) + ":\\Windows\\System32\\config\\" + name;
}

void WriteHive(const TestMachine& machine, const std::string& windows_path, const std::string& text) {
  std::string host = machine.Host(windows_path);
  // A fresh machine may lack the config directory, so it is made before the hive is written.
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  if (auto err = hivegen::WriteHiveFromText(host, text))
    throw std::runtime_error("hive " + windows_path + ": " + err.message());
}

std::string DumpHive(const TestMachine& machine, const std::string& windows_path) {
  auto text = hivegen::DumpHiveFile(machine.Host(windows_path));
  if (!text.ok()) throw std::runtime_error("hive " + windows_path + ": " + text.error().message());
  return text.value();
}

std::optional<hivegen::HiveValue> ReadHiveValue(const TestMachine& machine, const std::string& windows_path,
                                                const std::string& key, const std::string& name) {
  auto v = hivegen::ReadHiveValue(machine.Host(windows_path), key, name);
  // The error is dropped here, so a missing file and a missing value look the same to the caller.
  if (!v.ok()) return std::nullopt;
  return v.value();
}

std::optional<uint64_t> ReadHiveInteger(const TestMachine& machine, const std::string& windows_path,
                                        const std::string& key, const std::string& name) {
  auto v = ReadHiveValue(machine, windows_path, key, name);
  // The type is checked before decoding, so a string value never passes as a number; data that
  // does not decode gives nullopt too.
  if (!v || (v->type != hivegen::kRegDword && v->type != hivegen::kRegQword)) return std::nullopt;
  auto n = platform::DecodeInteger(v->data);
  if (!n.ok()) return std::nullopt;
  return n.value();
}

std::optional<std::string> ReadHiveString(const TestMachine& machine, const std::string& windows_path,
                                          const std::string& key, const std::string& name) {
  auto v = ReadHiveValue(machine, windows_path, key, name);
  // An expandable string comes back as stored, without its variables being replaced here.
  if (!v || (v->type != hivegen::kRegSz && v->type != hivegen::kRegExpandSz)) return std::nullopt;
  return platform::DecodeSz(v->data);
}

std::optional<std::vector<std::string>> ReadHiveSubKeys(const TestMachine& machine, const std::string& windows_path,
                                                        const std::string& key) {
  auto names = hivegen::ReadSubKeyNames(machine.Host(windows_path), key);
  if (!names.ok()) return std::nullopt;
  return names.value();
}

std::optional<std::vector<std::string>> ReadHiveValueNames(const TestMachine& machine,
                                                           const std::string& windows_path, const std::string& key) {
  auto tree = hivegen::ReadHiveFile(machine.Host(windows_path));
  if (!tree.ok()) return std::nullopt;
  for (const auto& k : tree.value()) {
    // Keys are matched by full path with hivegen's own name comparison.
    if (!hivegen::SameName(k.path, key)) continue;
    std::vector<std::string> names;
    for (const auto& v : k.values) names.push_back(v.name);
    // A key that exists without values gives an empty list, not nullopt.
    return names;
  }
  return std::nullopt;
}

}  // namespace brivel::testing

/*
 * Copies compressed hives into a test machine and turns hive files into sets of strings that can
 * be compared. UnpackRealHive maps the Windows path to the host and leaves the unpacking to
 * UnpackRealData. A test takes a SnapshotHive before and after the action it checks, and
 * HiveChanges gives the set differences of the two. HivexGet reads a single value through an
 * outside program instead. Both ways out to a program go through the shell, so their arguments
 * pass through Quote.
 */
#include "tests/support/real_hives.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tools/hivegen/hive_file.h"
#include "utils/hex.h"

namespace fs = std::filesystem;

namespace brivel::testing {
namespace {

// One word for sh, whatever it holds.
std::string Quote(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The part of a value entry that names it: "path|name".
std::string ValueName(const std::string& entry) {
  // The second bar ends the name, so "a\b|n|1|00" gives "a\b|n".
  size_t first = entry.find('|');
  return entry.substr(0, entry.find('|', first + 1));
}

}  // namespace

void UnpackRealData(const std::string& name, const std::string& host_path) {
  const std::string source = std::string(BRIVEL_SOURCE_DIR) + "/tests/data/realdata/" + name + ".xz";
  const std::string command = "xz -dc " + Quote(source) + " > " + Quote(host_path);
  // The shell creates the target before xz runs, so a failure can leave an empty or partial file
  // there.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot unpack " + source);
}

void UnpackRealHive(const TestMachine& machine, const std::string& name, const std::string& windows_path) {
  const std::string target = machine.Host(windows_path);
  fs::create_directories(fs::path(target).parent_path());
  UnpackRealData(name, target);
}

std::optional<std::string> HivexGet(const TestMachine& machine, const std::string& windows_path,
                                    const std::string& key, const std::string& name) {
  const std::string command =
      "hivexget " + Quote(machine.Host(windows_path)) + " " + Quote(key) + " " + Quote(name) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
  int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // Takes off one line end only; any before it stay in the result.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

HiveSnapshot SnapshotHive(const TestMachine& machine, const std::string& windows_path) {
  auto tree = hivegen::ReadHiveFile(machine.Host(windows_path));
  if (!tree.ok()) throw std::runtime_error("hive " + windows_path + ": " + tree.error().message());
  HiveSnapshot s;
  for (const auto& key : tree.value()) {
    const std::string path = Lower(key.path);
    s.keys.insert(path);
    // Type and data are part of the string, so a changed value becomes a different set element.
    for (const auto& v : key.values)
      s.values.insert(path + "|" + Lower(v.name) + "|" + std::to_string(v.type) + "|" +
                      utils::ToHex(std::string(v.data.begin(), v.data.end())));
  }
  return s;
}

std::set<std::string> HiveChanges(const HiveSnapshot& before, const HiveSnapshot& after) {
  std::set<std::string> out;
  for (const auto& k : after.keys)
    if (!before.keys.count(k)) out.insert("+key " + k);
  for (const auto& k : before.keys)
    if (!after.keys.count(k)) out.insert("-key " + k);
  for (const auto& v : after.values)
    if (!before.values.count(v)) out.insert("+value " + ValueName(v));
  for (const auto& v : before.values)
    if (!after.values.count(v)) out.insert("-value " + ValueName(v));
  return out;
}

}  // namespace brivel::testing

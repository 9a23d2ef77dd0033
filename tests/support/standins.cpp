#include "tests/support/standins.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::json;

namespace brivel::testing {

std::string StandinBinary() {
#ifdef BRIVEL_STANDIN_BINARY
  return BRIVEL_STANDIN_BINARY;
#else
  return std::string(BRIVEL_BINARY_DIR) + "/brivel_standin";
#endif
}

void InstallStandinAt(const TestMachine& machine, const std::string& windows_path) {
  fs::path host = machine.Host(windows_path);
  fs::create_directories(host.parent_path());
  // create_symlink fails on an existing path. remove takes away a link itself, not the binary it
  // leads to, so installing twice works.
  fs::remove(host);
  fs::create_symlink(StandinBinary(), host);
}

void InstallStandins(const TestMachine& machine, const std::vector<std::string>& names, char drive) {
  for (const auto& name : names)
    InstallStandinAt(machine, std::string(1, drive) + ":\\Windows\\System32\\" + name);
}

void ScriptStandin(const TestMachine& machine, const std::string& tool, const json& script) {
  fs::create_directories(machine.root() + "/standin");
  std::ofstream out(machine.root() + "/standin/" + tool + ".json");
  out << script.dump(2);
  // Also catches a failed open, which leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write the script of " + tool);
}

std::vector<JournalEntry> ReadJournal(const TestMachine& machine) {
  std::vector<JournalEntry> out;
  // A journal that cannot be read gives empty text and so no entries.
  std::istringstream in(ReadHostFile(machine.root() + "/journal.jsonl"));
  for (std::string line; std::getline(in, line);) {
    json rec = json::parse(line);
    JournalEntry e;
    // at() throws when a field is missing; only "commands" may be absent and then stays empty.
    e.tool = rec.at("tool").get<std::string>();
    e.args = rec.at("args").get<std::vector<std::string>>();
    e.std_in = rec.at("stdin").get<std::string>();
    e.exit_code = rec.at("exitCode").get<int>();
    e.answers = rec.at("answers").get<std::vector<int>>();
    if (rec.contains("commands")) e.commands = rec["commands"].get<std::vector<std::string>>();
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<JournalEntry> JournalOf(const TestMachine& machine, const std::string& tool) {
  std::vector<JournalEntry> out;
  for (auto& e : ReadJournal(machine))
    if (e.tool == tool) out.push_back(std::move(e));
  return out;
}

}  // namespace brivel::testing

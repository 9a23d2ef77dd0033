/*
 * Prepares an ISO system on x and a guest Windows on a chosen drive, runs the agent there and
 * reads back what it left. The constructor writes hives, the IsoInit list and the settings, so Run
 * can follow at once; the setters rewrite single pieces between runs. Log, Serial, GuestList and
 * IsoInitDone read the machine's files at each call and keep nothing.
 */
#include "tests/support/iso_machine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/hives.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace brivel::testing {

IsoMachine::IsoMachine(std::string agent_binary, const Options& options)
    : agent_binary_(std::move(agent_binary)), options_(options) {
  machine_.AddWindowsTree('x');
  WriteIsoSystemHive(options.iso_init_done);
  fs::create_directories(machine_.Host(kIsoDir));
  WriteIsoInit(DefaultIsoInit());

  machine_.AddWindowsTree(options.guest);
  // Only the SYSTEM hive is optional; the SOFTWARE hive with the product name is written in either
  // case.
  if (options.guest_system_hive) WriteHive(machine_, HivePath(options.guest, "SYSTEM"), kBasicSystemHive);
  WriteHive(machine_, HivePath(options.guest, "SOFTWARE"),
            "[Microsoft\\Windows NT\\CurrentVersion]\n\"ProductName\"=\"" + options.product +
                "\"\n\"BuildLabEx\"=\"17763.1.amd64fre.rs5_release.180914-1434\"\n");

  auto& s = machine_.settings();
  s["systemDrive"] = "x";
  s["serialPort"] = "com1";
  s["hypervisorSignature"] = options.hypervisor;
  // At scale 0 the agent skips its waits, and its clock runs ahead by their length instead.
  s["timeScale"] = 0;
  std::ofstream(machine_.root() + "/com1").flush();
  // Saved last, so that the settings above are included.
  machine_.Save();
}

void IsoMachine::WriteIsoSystemHive(bool iso_init_done) const {
  std::string text = std::string(kBasicSystemHive) + "[]\n\"isoMode\"=dword:00000001\n";
  // The marker is cleared by leaving its value out: the text starts from kBasicSystemHive each
  // time, not from the hive's present content.
  if (iso_init_done) text += "\"brivel.inst\"=dword:00000001\n";
  WriteHive(machine_, HivePath('x', "SYSTEM"), text);
}

std::string IsoMachine::GuestDir() const {
  return DataDirOn(options_.guest);
}

std::string IsoMachine::GuestSystemHive() const { return HivePath(options_.guest, "SYSTEM"); }

nlohmann::ordered_json IsoMachine::Record(const std::string& name, const std::string& stage, int must_succeed,
                                          const nlohmann::ordered_json& params) {
  // The ordered type keeps insertion order, so these assignments fix the key order of the text.
  // Record("A", "IsoInit") dumps as mustSucceed 1, needReboot 0, name, stage, frequency and params
  // null.
  nlohmann::ordered_json r;
  r["mustSucceed"] = must_succeed;
  r["needReboot"] = 0;
  r["name"] = name;
  r["stage"] = stage;
  r["frequency"] = "Frequency_FirstStart";
  r["params"] = params;
  return r;
}

std::string IsoMachine::ListText(const std::vector<nlohmann::ordered_json>& records) {
  nlohmann::ordered_json list;
  list["plugins"] = records;
  // Without an indent argument, dump gives compact text on a single line.
  return list.dump();
}

std::vector<nlohmann::ordered_json> IsoMachine::DefaultIsoInit() {
  return {Record("Plugin_IsoInit_CopyApps", "IsoInit"), Record("Plugin_IsoInit_CreateBrivel", "IsoInit")};
}

void IsoMachine::WriteIsoInit(const std::vector<nlohmann::ordered_json>& records) const {
  machine_.WriteFile(std::string(kIsoDir) + "\\IsoInit", ListText(records));
}

void IsoMachine::SetIsoInitDone(bool done) const { WriteIsoSystemHive(done); }

// The marker counts as set only when it reads exactly 1, the value WriteIsoSystemHive writes.
bool IsoMachine::IsoInitDone() const { return ReadHiveInteger(machine_, HivePath('x', "SYSTEM"), "", "brivel.inst") == 1u; }

AgentResult IsoMachine::Run(const std::vector<std::string>& args) {
  AgentRun run;
  run.args = args;
  // The binary that runs is agent_binary_; this path is only the name the agent is given for
  // itself.
  run.agent_path = kAgentPath;
  return RunAgent(agent_binary_, machine_, run);
}

AgentResult IsoMachine::Config(const std::vector<std::string>& command) {
  // Config({"a", "b"}) runs the agent with config windowsXXX a b.
  std::vector<std::string> args = {"config", "windowsXXX"};
  args.insert(args.end(), command.begin(), command.end());
  return Run(args);
}

std::string IsoMachine::Log() const {
  std::vector<std::string> files;
  std::error_code ec;
  // A guest without a log directory, as before the first run, gives empty text, because the error
  // goes to ec.
  for (const auto& e : fs::directory_iterator(machine_.Host(GuestDir() + "\\log"), ec))
    files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += ReadHostFile(f);
  return all;
}

std::string IsoMachine::Serial() const { return ReadHostFile(machine_.root() + "/com1"); }

std::optional<nlohmann::json> IsoMachine::GuestList(const std::string& name) const {
  // An absent list is told apart here, before parsing, so that a test can expect it.
  if (!fs::is_regular_file(machine_.Host(GuestFile(name)))) return std::nullopt;
  return nlohmann::json::parse(machine_.ReadFile(GuestFile(name)));
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Matches do not overlap: "aa" occurs once in "aaa", as the search resumes at index 2. The part
  // must not be empty, or the search would not advance.
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

}  // namespace brivel::testing

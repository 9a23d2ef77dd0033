// An ISO environment for scenario tests: the ISO's own Windows on X: (its
// SYSTEM hive sets isoMode), the agent's files in X:\zorvik\brivel with the
// agent running as X:\zorvik\brivel\brivel_new.exe, and a customer's Windows
// on a guest disk (C: by default) with SYSTEM and SOFTWARE hives.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/agent_run.h"
#include "tests/support/test_machine.h"

namespace brivel::testing {

class IsoMachine {
 public:
  static constexpr char kIsoDir[] = "X:\\zorvik\\brivel";
  static constexpr char kAgentPath[] = "X:\\zorvik\\brivel\\brivel_new.exe";

  struct Options {
    char guest = 'c';
    std::string product = "Windows Server 2019 Datacenter";
    // machine.json hypervisorSignature (padded to 12 bytes by the machine).
    std::string hypervisor = "KVMKVMKVM";
    // The IsoInit stage has already run in this environment.
    bool iso_init_done = false;
    // Without it the guest has no SYSTEM hive.
    bool guest_system_hive = true;
  };

  // `agent_binary` is the agent to run (BRIVEL_AGENT_BINARY). The agent is
  // not placed at kAgentPath but named there (machine.json agentPath), so a
  // test may put a versioned PE file at that path. The IsoInit list of the
  // ISO is DefaultIsoInit().
  explicit IsoMachine(std::string agent_binary) : IsoMachine(std::move(agent_binary), Options()) {}
  IsoMachine(std::string agent_binary, const Options& options);

  TestMachine& machine() { return machine_; }
  const TestMachine& machine() const { return machine_; }

  // "L:\ProgramData\zorvik\brivel" of the guest disk.
  std::string GuestDir() const;
  // A file of the guest's data directory.
  std::string GuestFile(const std::string& name) const { return GuestDir() + "\\" + name; }
  std::string GuestSystemHive() const;

  // A list record with its keys in the order the agent writes them.
  static nlohmann::ordered_json Record(const std::string& name, const std::string& stage, int must_succeed = 1,
                                       const nlohmann::ordered_json& params = nullptr);
  // The text of a list file as the agent writes it.
  static std::string ListText(const std::vector<nlohmann::ordered_json>& records);
  // CopyApps, then CreateBrivel; both must succeed.
  static std::vector<nlohmann::ordered_json> DefaultIsoInit();
  // Replaces the ISO's IsoInit list with these records.
  void WriteIsoInit(const std::vector<nlohmann::ordered_json>& records) const;
  // Sets or clears the ISO-init marker of the environment's registry.
  void SetIsoInitDone(bool done) const;
  bool IsoInitDone() const;

  // Runs the agent with these arguments (the program path is added).
  AgentResult Run(const std::vector<std::string>& args);
  // "config windowsXXX" followed by `command`.
  AgentResult Config(const std::vector<std::string>& command);

  // The guest's log files, concatenated in name order.
  std::string Log() const;
  // What the serial console received.
  std::string Serial() const;
  // A list file of the guest's data directory, parsed; nullopt when absent.
  // Throws when it is not JSON.
  std::optional<nlohmann::json> GuestList(const std::string& name) const;

 private:
  void WriteIsoSystemHive(bool iso_init_done) const;

  std::string agent_binary_;
  Options options_;
  TestMachine machine_;
};

// How often `part` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& part);

}  // namespace brivel::testing

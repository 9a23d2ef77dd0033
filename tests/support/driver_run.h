// Driver plugin cases in-process, inside an ISO machine: the machine is
// made the test's own with the runtime configuration of a 2019 amd64 guest
// on c: under KVM, and what the case logs and prints is captured.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// What a case left behind.
struct DriverRun {
  std::string out;     // what the code printed on standard output
  std::string line;    // the result line the plugin handed back
  std::string result;  // the lines the case recorded, each ended by "\n"
  std::string log;     // the agent's records, as it writes them

  void Record(const std::string& text) { result += text + "\n"; }
  std::vector<std::string> ResultLines() const;
};

// Activates `m`, configures the guest (UseIsoGuest), runs `body` with the
// records and standard output captured, and clears the configuration again.
DriverRun RunDriverCase(TestMachine& m, const std::function<void(DriverRun&)>& body);

// The runtime configuration of a 2019 amd64 guest on c: under KVM.
void UseIsoGuest();

// Whether anything is still mounted as the guest's SYSTEM hive.
bool SystemHiveMounted();

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace brivel::testing

// Stand-in Windows tools in a TestMachine: install them, script their
// answers, read what they received (tools/standin/README.md).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// The built stand-in program.
std::string StandinBinary();

// Installs the stand-in at a Windows path of the machine (a symbolic link).
void InstallStandinAt(const TestMachine& machine, const std::string& windows_path);
// Installs stand-ins as <drive>:\Windows\System32\<name> ("cmd.exe", "net.exe").
void InstallStandins(const TestMachine& machine, const std::vector<std::string>& names, char drive = 'c');

// Writes the script of `tool` ("cmd", "net", "diskpart": the name without
// ".exe", lower case): an array of answers, or an object with "answers" and
// "banner".
void ScriptStandin(const TestMachine& machine, const std::string& tool, const nlohmann::json& script);

// One call of a stand-in, as journaled when it ended.
struct JournalEntry {
  std::string tool;
  std::vector<std::string> args;
  std::string std_in;
  std::vector<std::string> commands;  // cmd: the command lines it ran
  std::vector<int> answers;
  int exit_code = 0;
};

// Every call so far, in the order they ended.
std::vector<JournalEntry> ReadJournal(const TestMachine& machine);
// The calls of one tool.
std::vector<JournalEntry> JournalOf(const TestMachine& machine, const std::string& tool);

}  // namespace brivel::testing

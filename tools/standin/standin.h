// The stand-in tool: one program that plays every Windows tool it is
// installed as, journaling each call and answering from a per-tool script.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/machine.h"

namespace brivel::standin {

// What one run of a tool received and did; one journal line.
struct Call {
  std::string tool;                   // "cmd", "net", "diskpart"...
  std::vector<std::string> args;
  std::string std_in;                 // the bytes it read
  std::vector<std::string> commands;  // cmd: every command line it ran
  std::vector<int> answers;           // indexes of the answers it used
  int exit_code = 0;
};

// The answers scripted for one tool: <machine>/standin/<tool>.json.
class Script {
 public:
  // A missing file is an empty script; a broken one is reported on
  // standard error and treated as empty.
  static Script Load(const std::string& machine_root, const std::string& tool);

  // The first usable answer for the whole call (answers without a line
  // condition), or for one command line of cmd (answers with one); null
  // when none matches. Marks it used in `call`.
  const nlohmann::json* ForCall(Call& call);
  const nlohmann::json* ForLine(Call& call, const std::string& line);

  std::string Banner() const;

 private:
  const nlohmann::json* Find(Call& call, const std::string* line);

  nlohmann::json doc_ = nlohmann::json::object();
  std::map<int, int> uses_;  // answer index -> uses, earlier runs included
};

// Plays an answer: writes its files, prints its texts; returns its exit code.
int Play(const nlohmann::json& answer, const platform::posix::Machine& machine);

// The milliseconds after which a played answer asked to end the process
// group (killGroupAfterMs), if one did.
std::optional<int> EndGroupAsked();
// Ends the caller's process group with SIGKILL `after_ms` real milliseconds
// from now, as a machine restart ends every program. Refused, with a line on
// standard error, unless the group's leader is a program inside the
// machine's drives (the agent), so that a test runner's group is never hit.
void EndProcessGroup(int after_ms, const platform::posix::Machine& machine);

// Appends the call to <machine>/journal.jsonl.
void AppendJournal(const std::string& machine_root, const Call& call);

// Reads standard input line by line; false at its end. `raw` receives the
// bytes taken, line feed included.
bool ReadLine(std::string& line, std::string& raw);
// The bytes already waiting on standard input, read without blocking.
std::string ReadWaiting();

// The command interpreter; returns its exit code.
int RunCmd(Call& call, Script& script, const platform::posix::Machine& machine);

std::string Lower(std::string s);
std::string Trim(const std::string& s);

}  // namespace brivel::standin

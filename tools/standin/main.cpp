// The stand-in tool program. Its name (argv[0], as the caller named the
// program) tells which tool it plays.
#include <cstdlib>
#include <iostream>

#include "tools/standin/standin.h"

namespace brivel::standin {
namespace {

// "C:\Windows\System32\NET.EXE" -> "net".
std::string ToolName(const std::string& argv0) {
  size_t slash = argv0.find_last_of("\\/");
  std::string name = Lower(slash == std::string::npos ? argv0 : argv0.substr(slash + 1));
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

// Any other tool: takes standard input up to an "exit" line or its end,
// then plays the first answer that fits.
int RunTool(Call& call, Script& script, const platform::posix::Machine& machine) {
  for (std::string line, raw; ReadLine(line, raw);) {
    call.std_in += raw;
    if (Lower(Trim(line)) == "exit") {
      call.std_in += ReadWaiting();
      break;
    }
  }
  const nlohmann::json* answer = script.ForCall(call);
  return answer != nullptr ? Play(*answer, machine) : 0;
}

}  // namespace
}  // namespace brivel::standin

int main(int argc, char** argv) {
  using namespace brivel::standin;
  std::ios::sync_with_stdio(false);
  const char* root = std::getenv("BRIVEL_MACHINE");
  if (root == nullptr || *root == '\0') {
    std::cerr << "standin: BRIVEL_MACHINE is not set\n";
    return 1;
  }
  auto machine = brivel::platform::posix::Machine::Load(root);
  if (!machine.ok()) {
    std::cerr << "standin: " << machine.error().message() << "\n";
    return 1;
  }
  Call call;
  call.tool = ToolName(argc > 0 ? argv[0] : "standin");
  for (int i = 1; i < argc; ++i) call.args.emplace_back(argv[i]);
  Script script = Script::Load(machine.value().root(), call.tool);
  try {
    call.exit_code = call.tool == "cmd" ? RunCmd(call, script, machine.value())
                                        : RunTool(call, script, machine.value());
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "standin: bad answer in " << call.tool << ".json: " << e.what() << "\n";
    call.exit_code = 1;
  }
  std::cout.flush();
  AppendJournal(machine.value().root(), call);
  if (auto after = EndGroupAsked()) EndProcessGroup(*after, machine.value());
  return call.exit_code;
}

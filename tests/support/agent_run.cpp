#include "tests/support/agent_run.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brivel::testing {
namespace {

// One word for sh, whatever it holds.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Place(const std::string& binary, TestMachine& machine, const std::string& windows_path) {
  fs::path host = machine.Host(windows_path);
  fs::create_directories(host.parent_path());
  fs::remove(host);
  std::error_code ec;
  // A link keeps large sanitizer builds cheap; across file systems, copy.
  fs::create_hard_link(binary, host, ec);
  if (ec) fs::copy_file(binary, host);
  fs::permissions(host, fs::perms::owner_all, fs::perm_options::add);
  return host.string();
}

}  // namespace

AgentResult RunAgent(const std::string& binary, TestMachine& machine, const AgentRun& run) {
  if (!run.agent_path.empty()) machine.settings()["agentPath"] = run.agent_path;
  machine.Save();
  std::string exe = run.place_at.empty() ? binary : Place(binary, machine, run.place_at);

  static std::atomic<int> counter{0};
  fs::path dir = fs::path(machine.root()) / ".agent_run";
  fs::create_directories(dir);
  std::string base = (dir / std::to_string(counter++)).string();
  std::string in = run.std_in ? base + ".in" : "/dev/null";
  if (run.std_in) std::ofstream(in, std::ios::binary) << *run.std_in;

  // argv[0] is what a caller on Windows would have typed: the Windows path.
  std::string argv0 = !run.place_at.empty() ? run.place_at : !run.agent_path.empty() ? run.agent_path : exe;
  std::string script = "cd " + Quote(machine.root()) + " && (export " + Quote("BRIVEL_MACHINE=" + machine.root());
  for (const auto& [k, v] : run.env) script += " " + Quote(k + "=" + v);
  script += "; exec -a " + Quote(argv0) + " " + Quote(exe);
  for (const auto& a : run.args) script += " " + Quote(a);
  script += " <" + Quote(in) + " >" + Quote(base + ".out") + " 2>" + Quote(base + ".err") + ")";
  script += "; echo $? >" + Quote(base + ".code");
  std::string cmd = "/bin/bash -c " + Quote(script);
  if (std::system(cmd.c_str()) == -1) throw std::runtime_error("cannot run a shell for " + exe);

  std::string code = ReadHostFile(base + ".code");
  if (code.empty()) throw std::runtime_error("no exit status from " + exe);
  AgentResult r;
  r.exit_code = std::atoi(code.c_str());
  r.std_out = ReadHostFile(base + ".out");
  r.std_err = ReadHostFile(base + ".err");
  return r;
}

std::string SelfBinary() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace brivel::testing

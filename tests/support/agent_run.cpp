#include "tests/support/agent_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brivel::testing {
namespace {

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

// The environment of the test process with `extra` set over it.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == key;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// VmHWM of a running process (its own memory since its exec); 0 when gone.
long HighWaterKib(const std::string& proc_status) {
  std::ifstream in(proc_status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Spawns `exe` with its own argv[0], working directory and standard
// streams, and waits for it with wait4 so its peak memory is known.
AgentResult Spawn(const std::string& exe, std::vector<std::string> argv, std::vector<std::string> env,
                  const std::string& dir, const std::string& in, const std::string& out, const std::string& err) {
  auto argv_p = Pointers(argv);
  auto env_p = Pointers(env);
  // Closed by the exec: until then the child is a copy of the test process,
  // whose memory is not the program's.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  // Only async-signal-safe calls between fork and exec: the test process
  // has threads (its servers).
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot run " + exe + ": " + std::strerror(errno));
  if (pid == 0) {
    // A group of its own: a stand-in that plays a machine restart ends the
    // agent's group, never the test's.
    setpgid(0, 0);
    close(exec_pipe[0]);
    const int fd_in = open(in.c_str(), O_RDONLY);
    const int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0 || dup2(fd_in, 0) < 0 || dup2(fd_out, 1) < 0 || dup2(fd_err, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    execve(exe.c_str(), argv_p.data(), env_p.data());
    _exit(127);
  }
  close(exec_pipe[1]);
  char byte;
  while (read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);

  AgentResult r;
  int status = 0;
  rusage usage{};
  const std::string proc_status = "/proc/" + std::to_string(pid) + "/status";
  while (true) {
    r.peak_rss_kib = std::max(r.peak_rss_kib, HighWaterKib(proc_status));
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("wait4 for " + exe + ": " + std::strerror(errno));
    usleep(1000);
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_rss_bound_kib = usage.ru_maxrss;
  return r;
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
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  auto extra = run.env;
  extra.insert(extra.begin(), {"BRIVEL_MACHINE", machine.root()});

  AgentResult r = Spawn(exe, std::move(argv), Environment(extra), machine.root(), in, base + ".out", base + ".err");
  r.std_out = ReadHostFile(base + ".out");
  r.std_err = ReadHostFile(base + ".err");
  return r;
}

std::string SelfBinary() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace brivel::testing

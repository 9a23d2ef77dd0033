/*
 * Starts a process with its standard output on a pipe and lets the test follow it line by line. A
 * test typically calls AwaitLine until the child reports a state, acts on pid(), then takes the
 * remaining output with ReadRest and the status with Wait. Wait sets pid_ to -1, which keeps the
 * destructor from signalling a process already reaped.
 */
#include "tests/support/self_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/agent_run.h"

extern char** environ;

namespace brivel::testing {

SelfChild::SelfChild(const TestMachine& machine, const std::string& test,
                     const std::vector<std::pair<std::string, std::string>>& env)
    : SelfChild(machine, SelfBinary(), SelfBinary(), {"--gtest_filter=" + test}, env) {}

SelfChild::SelfChild(const TestMachine& machine, const std::string& program, const std::string& argv0,
                     const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes on
  // descriptor 1 stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env_text = {"BRIVEL_MACHINE=" + machine.root()};
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "BRIVEL_", 7) != 0) env_text.emplace_back(*e);
  // The pointers lead into env_text, which must not grow from here on; argv depends on argv_text
  // in the same way.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {argv0};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_addchdir_np(&actions, machine.root().c_str());

  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach the end of the output.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    // The destructor does not run when a constructor throws, so the pipe is closed here.
    close(out_);
    throw std::runtime_error("posix_spawn failed");
  }
}

SelfChild::~SelfChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
}

bool SelfChild::AwaitLine(const std::string& line) {
  // The leading line end makes the match cover a whole line: "ready" does not match "not ready".
  const std::string want = "\n" + line + "\n";
  char c;
  // Reads single bytes so that nothing after the line is taken from the pipe and ReadRest still
  // finds it.
  while (read(out_, &c, 1) == 1) {
    seen_ += c;
    if (seen_.size() >= want.size() && seen_.compare(seen_.size() - want.size(), want.size(), want) == 0) {
      // The line's end starts the next line. (assign, not =: GCC 12 warns
      // falsely about overlap in the literal assignment at -O2.)
      seen_.assign(1, '\n');
      return true;
    }
  }
  return false;
}

std::string SelfChild::ReadRest() {
  std::string rest;
  char buf[4096];
  for (ssize_t n; (n = read(out_, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.append(buf, static_cast<size_t>(n));
  }
  return rest;
}

int SelfChild::Wait() {
  int status = 0;
  // A second call has nothing to reap and returns 0.
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace brivel::testing

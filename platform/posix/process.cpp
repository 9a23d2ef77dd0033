// Child processes of the emulated machine: tools are real host programs found
// through Windows paths, the agent's own executable is the running binary.
//
// Children start in the host directory of the running system's system
// directory (C:\Windows\system32, as a service's tools do), or in the machine
// directory when that does not exist; they inherit the environment with
// BRIVEL_MACHINE naming this machine, so that in-process tests reach their
// stand-ins too. argv[0] is the program as the caller named it. Streams that
// Windows would leave null (the hand-over start, a detached start, no input)
// are /dev/null. Exit codes have 8 bits here, 32 on Windows.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/ascii.h"
#include "platform/posix/machine.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"

extern char** environ;

namespace brivel::platform {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kDevNull = "/dev/null";

using posix::Fd;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return posix::ErrnoError(errno, "pipe", "");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's file actions and attributes, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::string WithBackslashes(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

bool IsBareName(const std::string& p) { return p.find_first_of("\\/:") == std::string::npos; }

bool HasDrive(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

bool HasExtension(const std::string& name) { return name.find('.') != std::string::npos; }

// Whether a Windows path names the agent's own executable.
bool IsSelf(const std::string& windows_path) {
  std::string p = WithBackslashes(windows_path);
  std::string self = WithBackslashes(SelfExecutablePath());
  std::string agent = WithBackslashes(posix::Machine::Get().settings().agent_path);
  return (!self.empty() && EqualsIgnoreCase(p, self)) || (!agent.empty() && EqualsIgnoreCase(p, agent));
}

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host file to execute for a Windows path.
Result<std::string> ExecutableFor(const std::string& windows_path) {
  if (IsSelf(windows_path)) return std::string(kSelfExe);
  auto host = posix::Machine::Get().HostPath(windows_path);
  if (!host.ok()) return host.error();
  struct stat st;
  if (stat(host.value().c_str(), &st) != 0) return posix::ErrnoError(errno, "start", windows_path);
  if (S_ISDIR(st.st_mode))
    return Error::System(win_error::kAccessDenied, "start " + windows_path + ": is a directory");
  if (access(host.value().c_str(), X_OK) != 0)
    return Error::System(win_error::kBadExeFormat, "start " + windows_path + ": not an executable file");
  return host;
}

// A bare name is a system tool: the running system's own copy in its system
// directory, "name.exe" before "name" when the name has no extension, never
// one in the program or working directory (a planted copy would run as
// SYSTEM there). PowerShell lives in WindowsPowerShell\v1.0 on Windows; a
// machine may also keep it directly in the system directory.
Result<std::string> LookUpBareName(const std::string& name) {
  auto sys = SystemDirectory();
  std::vector<std::string> candidates;
  if (sys.ok()) {
    std::vector<std::string> names;
    if (!HasExtension(name)) names.push_back(name + ".exe");
    names.push_back(name);
    for (const auto& n : names) {
      if (EqualsIgnoreCase(n, "powershell.exe"))
        candidates.push_back((WinPath(sys.value()) / "WindowsPowerShell" / "v1.0" / n).str());
      candidates.push_back((WinPath(sys.value()) / n).str());
    }
  }
  for (const auto& candidate : candidates) {
    auto host = posix::Machine::Get().HostPath(candidate);
    if (host.ok() && IsRegularFile(host.value())) return candidate;
  }
  posix::SetLastError(win_error::kFileNotFound);
  return Error::System(win_error::kFileNotFound, "exec: \"" + name + "\": executable file not found");
}

// The Windows path of the program: looked up when bare, taken relative to
// the program directory when it has no drive.
Result<std::string> WindowsPathOf(const std::string& program) {
  if (program.empty()) return Error::System(win_error::kFileNotFound, "start: empty program name");
  if (IsBareName(program)) return LookUpBareName(program);
  if (HasDrive(program)) return program;
  return (WinPath(ProgramDirectory()) / program).str();
}

// Arguments of a Windows command line, split as the C runtime does: blanks
// separate, double quotes group, 2n backslashes before a quote give n and the
// quote acts, 2n+1 give n and a literal quote, "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            continue;
          }
        } else {
          arg.append(n, '\\');
        }
        --i;
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// Children start in the working directory, as on Windows.
std::string ChildDirectory() {
  const auto& m = posix::Machine::Get();
  if (auto dir = CurrentDirectory(); dir.ok()) {
    auto host = m.HostPath(dir.value());
    struct stat st;
    if (host.ok() && stat(host.value().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return host.value();
  }
  return m.root();
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.rfind("BRIVEL_MACHINE=", 0) == 0) continue;
    env.emplace_back(kv);
  }
  env.push_back("BRIVEL_MACHINE=" + posix::Machine::Get().root());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Everything a start needs, prepared before any process is created.
struct Plan {
  std::string exe;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
};

// The start of another agent copy: nothing behind its standard streams.
bool HandOver(const ProcessSpec& spec) { return spec.raw_command_line || spec.hand_over; }

Result<Plan> MakePlan(const ProcessSpec& spec) {
  auto windows = WindowsPathOf(spec.program);
  if (!windows.ok()) return windows.error();
  auto exe = ExecutableFor(windows.value());
  if (!exe.ok()) return exe.error();
  Plan plan;
  plan.exe = exe.value();
  // argv[0] is the program as the caller named it, as on Windows.
  plan.argv.push_back(spec.program);
  if (spec.raw_command_line) {
    std::string line;
    for (size_t i = 0; i < spec.args.size(); ++i) line += (i ? " " : "") + spec.args[i];
    for (auto& a : SplitCommandLine(line)) plan.argv.push_back(std::move(a));
  } else {
    plan.argv.insert(plan.argv.end(), spec.args.begin(), spec.args.end());
  }
  plan.env = ChildEnvironment();
  plan.cwd = ChildDirectory();
  return plan;
}

Error StartError(int err, const std::string& program) {
  return posix::ErrnoError(err, "start", program);
}

// Child ends of the standard streams.
struct ChildStreams {
  Pipe in, out, err;
};

Error SetUpActions(const ProcessSpec& spec, const Plan& plan, ChildStreams& s, SpawnSetup& setup) {
  auto* fa = setup.actions();
  int rc = 0;
  if (HandOver(spec)) {
    // Null standard handles: the child has nothing behind its streams.
    rc |= posix_spawn_file_actions_addopen(fa, 0, kDevNull, O_RDONLY, 0);
    rc |= posix_spawn_file_actions_addopen(fa, 1, kDevNull, O_WRONLY, 0);
    rc |= posix_spawn_file_actions_addopen(fa, 2, kDevNull, O_WRONLY, 0);
  } else {
    if (spec.stdin_text) {
      rc |= posix_spawn_file_actions_adddup2(fa, s.in.read.get(), 0);
    } else {
      rc |= posix_spawn_file_actions_addopen(fa, 0, kDevNull, O_RDONLY, 0);
    }
    if (spec.capture) {
      rc |= posix_spawn_file_actions_adddup2(fa, s.out.write.get(), 1);
      rc |= posix_spawn_file_actions_adddup2(fa, s.err.write.get(), 2);
    }
  }
  rc |= posix_spawn_file_actions_addchdir_np(fa, plan.cwd.c_str());
  rc |= posix_spawn_file_actions_addclosefrom_np(fa, 3);

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  rc |= posix_spawnattr_setsigmask(setup.attr(), &none);
  rc |= posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  rc |= posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return Error::System(win_error::kNotEnoughMemory, "start " + spec.program + ": spawn set-up failed");
  return Error();
}

Error OpenStreams(const ProcessSpec& spec, ChildStreams& s) {
  if (HandOver(spec)) return Error();
  if (spec.stdin_text) {
    auto p = MakePipe();
    if (!p.ok()) return p.error();
    s.in = std::move(p).value();
    fcntl(s.in.write.get(), F_SETFL, fcntl(s.in.write.get(), F_GETFL) | O_NONBLOCK);
  }
  if (spec.capture) {
    auto o = MakePipe();
    if (!o.ok()) return o.error();
    auto e = MakePipe();
    if (!e.ok()) return e.error();
    s.out = std::move(o).value();
    s.err = std::move(e).value();
  }
  return Error();
}

// Keeps a broken stdin pipe from raising SIGPIPE in this thread: the signal
// is blocked while writing and a SIGPIPE caused here is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    if (broke_ && !was_pending_) {
      timespec zero{};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void Broke() { broke_ = true; }

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
  bool broke_ = false;
};

// Feeds standard input and drains both outputs at once until the outputs
// end, so neither side can fill a pipe and stall the other.
void Exchange(const std::string& input, int in_fd, int out_fd, int err_fd, std::string& out, std::string& err) {
  SigpipeGuard guard;
  size_t written = 0;
  bool writing = in_fd >= 0 && !input.empty();
  char buf[65536];
  while (true) {
    pollfd fds[3];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (writing) in_slot = static_cast<int>(n), fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) out_slot = static_cast<int>(n), fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) err_slot = static_cast<int>(n), fds[n++] = {err_fd, POLLIN, 0};
    if (n == 0) return;
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t w = write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno == EPIPE) guard.Broke();
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) writing = false;
    }
    auto drain = [&](int slot, int& fd, std::string& sink) {
      if (slot < 0 || fds[slot].revents == 0) return;
      ssize_t r = read(fd, buf, sizeof(buf));
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd = -1;
      }
    };
    drain(out_slot, out_fd, out);
    drain(err_slot, err_fd, err);
  }
}

Error WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return posix::ErrnoError(errno, "wait", "");
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? Error() : Error::ExitStatus(code);
  }
  // Windows has no signals; a killed child reads as the shells report it.
  if (WIFSIGNALED(status)) return Error::ExitStatus(128 + WTERMSIG(status));
  return Error::ExitStatus(1);
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult result;
  auto plan = MakePlan(spec);
  if (!plan.ok()) {
    result.error = plan.error();
    return result;
  }
  ChildStreams streams;
  if (auto err = OpenStreams(spec, streams)) {
    result.error = err;
    return result;
  }
  SpawnSetup setup;
  if (auto err = SetUpActions(spec, plan.value(), streams, setup)) {
    result.error = err;
    return result;
  }
  auto argv = Pointers(plan.value().argv);
  auto envp = Pointers(plan.value().env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, plan.value().exe.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  // The child's ends belong to the child now.
  streams.in.read.reset();
  streams.out.write.reset();
  streams.err.write.reset();
  if (rc != 0) {
    result.error = StartError(rc, spec.program);
    return result;
  }
  Exchange(spec.stdin_text.value_or(""), streams.in.write.get(), streams.out.read.get(),
           streams.err.read.get(), result.std_out, result.std_err);
  result.error = WaitFor(pid);
  return result;
}

namespace {

// Runs in the forked children: async-signal-safe calls only.

// Marks every descriptor from `first` on close-on-exec, so that none of the
// agent's files, sockets or pipes reaches the detached program. close_range
// is missing on older kernels and may be refused by a seccomp profile; then
// the open descriptors are walked one by one (every possible one without
// /proc).
void CloseOnExecFrom(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char buf[4096];
    ssize_t n;
    while ((n = getdents64(dir, buf, sizeof buf)) > 0) {
      for (ssize_t off = 0; off < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
        off += entry->d_reclen;
        int fd = 0;
        const char* c = entry->d_name;
        if (*c < '0' || *c > '9') continue;
        for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
        if (fd >= first && fd != dir) fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    close(dir);
    if (n == 0) return;
  }
  rlimit limit{};
  int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                 : 1 << 16;
  for (int fd = first; fd < last; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void Report(int err_fd, int err) {
  ssize_t ignored = write(err_fd, &err, sizeof(err));
  (void)ignored;
  _exit(127);
}

[[noreturn]] void ExecDetached(const Plan& plan, char* const* argv, char* const* envp, int err_fd) {
  // A new session, and a grandchild that the system adopts once this
  // intermediate child ends: it lives on alone and is never our zombie.
  if (setsid() < 0) Report(err_fd, errno);
  pid_t pid = fork();
  if (pid < 0) Report(err_fd, errno);
  if (pid > 0) _exit(0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  int nul = open(kDevNull, O_RDWR);
  if (nul >= 0) {
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    if (nul > 2) close(nul);
  }
  if (chdir(plan.cwd.c_str()) != 0) Report(err_fd, errno);
  CloseOnExecFrom(3);
  execve(plan.exe.c_str(), argv, envp);
  Report(err_fd, errno);
}

}  // namespace

Error StartDetached(const ProcessSpec& spec) {
  auto plan = MakePlan(spec);
  if (!plan.ok()) return plan.error();
  auto argv = Pointers(plan.value().argv);
  auto envp = Pointers(plan.value().env);
  // The grandchild reports a failed exec here; a successful one closes it.
  auto report = MakePipe();
  if (!report.ok()) return report.error();
  pid_t pid = fork();
  if (pid < 0) return StartError(errno, spec.program);
  if (pid == 0) ExecDetached(plan.value(), argv.data(), envp.data(), report.value().write.get());
  report.value().write.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = read(report.value().read.get(), &err, sizeof(err))) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof(err))) return StartError(err, spec.program);
  return Error();
}

// Exit statuses on Linux hold 8 bits, so -1 ends as 255 here; Windows keeps
// the 32-bit pattern (4294967295).
void ExitProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace brivel::platform

/*
 * Makes a host directory act as a Windows machine: it reads the optional machine.json, maps drive
 * paths to host paths and back, and turns errno values into Windows error numbers. Load checks the
 * directory, parses the settings and keeps the resolved root. Get does this once, on first use,
 * unless UseForTesting has put another machine in front. HostPath finds the drive through DriveDir
 * and then matches names on disk one component at a time. The errno helpers also record their code
 * in a per-thread slot for LastErrorOfThread; errors that HostPath builds itself do not pass
 * through SetLastError.
 */
#include "platform/posix/machine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/posix/case_fold.h"
#include "platform/win_errors.h"

namespace brivel::platform::posix {
namespace {

thread_local uint32_t g_last_error = 0;

bool Exists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as an existing name.
  return lstat(p.c_str(), &st) == 0;
}

// Finds `name` in directory `dir`: exact first, then ignoring case.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  // The exact match comes first so that Foo and foo, which may both exist on the host, each stay
  // reachable.
  if (Exists(dir + "/" + name)) return name;
  DIR* d = opendir(dir.c_str());
  // A directory that is missing or cannot be listed leaves the name as given, so paths still to be
  // created can be mapped too.
  if (d == nullptr) return name;
  std::string found = name;
  const std::string wanted = FoldCase(name);
  while (dirent* e = readdir(d)) {
    // If several names differ only in case, the first one readdir returns wins, and that order is
    // not defined.
    if (FoldCase(e->d_name) == wanted) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Parses "YYYY-MM-DDTHH:MM:SS" as local time.
std::optional<int64_t> ParseLocalTime(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) return std::nullopt;
  // A negative value makes mktime work out itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t) * 1000;
}

Result<MachineSettings> ParseSettings(const std::string& root) {
  MachineSettings s;
  std::ifstream in(root + "/machine.json");
  if (!in) return s;  // every setting is optional
  // The last argument turns parse exceptions off; bad syntax gives a discarded value, which the
  // next line tests.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error::Text("machine.json is not a JSON object");
  // A present key with a value of the wrong type makes get throw; the catch below turns that into
  // an Error, so the load fails instead of falling back to the default.
  try {
    if (j.contains("systemDrive")) {
      std::string d = j["systemDrive"].get<std::string>();
      if (d.empty() || !std::isalpha(static_cast<unsigned char>(d[0])))
        return Error::Text("machine.json: systemDrive must be a drive letter");
      // Only the first character counts, in lower case: "D:" is stored as 'd'.
      s.system_drive = static_cast<char>(std::tolower(static_cast<unsigned char>(d[0])));
    }
    if (j.contains("agentPath")) s.agent_path = j["agentPath"].get<std::string>();
    if (j.contains("metadataServer")) s.metadata_server = j["metadataServer"].get<std::string>();
    if (j.contains("localIps")) s.local_ips = j["localIps"].get<std::vector<std::string>>();
    if (j.contains("hypervisorSignature")) s.hypervisor_signature = j["hypervisorSignature"].get<std::string>();
    if (j.contains("freeMiB")) {
      for (auto& [k, v] : j["freeMiB"].items()) {
        if (k.empty()) continue;
        // Keys are reduced in the same way, so "C:" and "c" share one entry and the one visited
        // later overwrites the other.
        s.free_mib[static_cast<char>(std::tolower(static_cast<unsigned char>(k[0])))] = v.get<uint64_t>();
      }
    }
    if (j.contains("timeScale")) {
      s.time_scale = j["timeScale"].get<double>();
      if (s.time_scale < 0) return Error::Text("machine.json: timeScale must not be negative");
    }
    if (j.contains("serialPort")) s.serial_port = j["serialPort"].get<std::string>();
    if (j.contains("fwcfgDocument")) s.fwcfg_document = j["fwcfgDocument"].get<std::string>();
    if (j.contains("clockOffsetFile")) s.clock_offset_file = j["clockOffsetFile"].get<std::string>();
    if (j.contains("killAfterFileStep")) {
      s.kill_after_file_step = j["killAfterFileStep"].get<uint64_t>();
      // FileStepDone increments before it compares, so its first step is 1 and a setting of 0
      // could not match.
      if (*s.kill_after_file_step == 0) return Error::Text("machine.json: killAfterFileStep counts from 1");
    }
    if (j.contains("clockStart")) {
      auto t = ParseLocalTime(j["clockStart"].get<std::string>());
      if (!t) return Error::Text("machine.json: clockStart must read YYYY-MM-DDTHH:MM:SS");
      s.clock_start_ms = *t;
      const auto real = std::chrono::system_clock::now().time_since_epoch();
      // Added to the real clock, the offset gives the emulated time: a start of 10000 ms read at a
      // real time of 4000 ms gives 6000. It is negative when clockStart lies in the past.
      s.clock_start_offset_ms = *t - std::chrono::duration_cast<std::chrono::milliseconds>(real).count();
    }
  } catch (const nlohmann::json::exception& e) {
    return Error::Text(std::string("machine.json: ") + e.what());
  }
  return s;
}

}  // namespace

Result<Machine> Machine::Load(const std::string& root) {
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error::Text("machine directory " + root + " does not exist");
  auto settings = ParseSettings(root);
  if (!settings.ok()) return settings.error();
  Machine m;
  // The resolved path is absolute, so it holds after a change of directory and for children, which
  // receive it in BRIVEL_MACHINE and start elsewhere. If it cannot be resolved, the root stays as
  // given. The buffer belongs to this function and is freed once copied; free accepts null.
  char* real = realpath(root.c_str(), nullptr);
  m.root_ = real != nullptr ? real : root;
  std::free(real);
  m.settings_ = std::move(settings).value();
  return m;
}

namespace {
Machine* g_test_machine = nullptr;
}  // namespace

Error Machine::UseForTesting(const std::string& root) {
  auto m = Load(root);
  if (!m.ok()) return m.error();
  // Reached only after a successful load, so a failure keeps the current machine. References
  // obtained earlier from Get to a previous test machine, its settings included, end here.
  delete g_test_machine;
  g_test_machine = new Machine(std::move(m).value());
  return Error();
}

// The test machine is looked at on every call. The environment is read once, when the static is
// first initialized, so a later change of BRIVEL_MACHINE has no effect.
const Machine& Machine::Get() {
  if (g_test_machine != nullptr) return *g_test_machine;
  static const Machine machine = [] {
    const char* dir = std::getenv("BRIVEL_MACHINE");
    if (dir == nullptr || *dir == '\0') {
      std::cerr << "brivel: BRIVEL_MACHINE is not set; it must name the directory of the "
                   "emulated Windows machine (see README)\n";
      std::exit(1);
    }
    auto m = Load(dir);
    if (!m.ok()) {
      std::cerr << "brivel: " << m.error().message() << "\n";
      std::exit(1);
    }
    return std::move(m).value();
  }();
  return machine;
}

std::string Machine::DriveDir(char letter) const {
  char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  // The check also keeps characters such as '/' and '.' out of the host path. Drive directories
  // must have lower-case names on the host.
  if (l < 'a' || l > 'z') return "";
  std::string dir = root_ + "/drives/" + l;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

Result<std::string> Machine::HostPath(std::string_view windows_path) const {
  std::string p(windows_path);
  // An embedded NUL would cut the path short in the host calls that take C strings, so they would
  // act on another name.
  if (p.find('\0') != std::string::npos) return Error::System(win_error::kInvalidName, "invalid path");
  // Extended-length prefix "\\?\C:\...".
  if (p.rfind("\\\\?\\", 0) == 0) p = p.substr(4);
  if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
    return Error::System(win_error::kPathNotFound, "not an absolute Windows path: " + p);
  std::string dir = DriveDir(p[0]);
  if (dir.empty())
    return Error::System(win_error::kPathNotFound, std::string("drive ") + p[0] + ": does not exist");
  std::vector<std::string> parts;
  std::string cur;
  // Runs one past the end so that the last component is stored even without a trailing separator.
  // "C:\Windows\..\Temp\a.txt" leaves the parts Temp and a.txt.
  for (size_t i = 2; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '\\' || p[i] == '/') {
      if (cur == "..") {
        // With nothing left to remove, ".." is ignored: "C:\..\x" is x in the drive's root.
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        parts.push_back(cur);
      }
      cur.clear();
    } else {
      cur += p[i];
    }
  }
  std::string host = dir;
  // Each part is matched inside the host path built so far, which already has its on-disk case.
  // Below a missing directory the remaining parts keep the caller's case.
  for (const auto& part : parts) host += "/" + MatchComponent(host, part);
  return host;
}

std::string Machine::WindowsPath(const std::string& host_path) const {
  std::string prefix = root_ + "/drives/";
  if (host_path.rfind(prefix, 0) != 0 || host_path.size() < prefix.size() + 1) return "";
  char letter = host_path[prefix.size()];
  std::string rest = host_path.substr(prefix.size() + 1);
  // Requires a slash after the letter, so that "drives/cd/x" is not taken for drive C.
  if (!rest.empty() && rest[0] != '/') return "";
  std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  out += ":";
  // The drive directory itself becomes "C:\", because "C:" alone means the current directory on
  // that drive in Windows.
  if (rest.empty()) return out + "\\";
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

std::string Machine::MachineFile(const std::string& path) const {
  if (!path.empty() && path[0] == '/') return path;
  return root_ + "/" + path;
}

uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return win_error::kSuccess;
    case ENOENT: return win_error::kFileNotFound;
    case ENOTDIR: return win_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return win_error::kAccessDenied;
    case EBADF: return win_error::kInvalidHandle;
    case ENOMEM: return win_error::kNotEnoughMemory;
    case EEXIST: return win_error::kAlreadyExists;
    case EISDIR: return win_error::kAccessDenied;
    case ENOTEMPTY: return win_error::kDirNotEmpty;
    // A file that cannot grow (quota, size limit) fails a write as a full
    // disk does on Windows.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return win_error::kDiskFull;
    case ENAMETOOLONG: return win_error::kFilenameExceedRange;
    case EINVAL: return win_error::kInvalidParameter;
    case EBUSY: return win_error::kSharingViolation;
    // On Linux this is the same number as EAGAIN, so both arrive here.
    case EWOULDBLOCK: return win_error::kLockViolation;
    case EPIPE: return win_error::kBrokenPipe;
    case ETIMEDOUT: return win_error::kTimeout;
    case ENOEXEC: return win_error::kBadExeFormat;
    case ENOTSUP: return win_error::kNotSupported;
    case ELOOP: return win_error::kCantResolveFilename;
    case EMFILE:
    case ENFILE: return win_error::kTooManyOpenFiles;
    case EIO: return win_error::kIoDevice;
    default: return win_error::kInvalidFunction;
  }
}

// Takes the errno value as an argument because later calls may change errno itself. The message
// ends in the host's wording while the code is the Windows one.
Error ErrnoError(int err, std::string_view op, std::string_view path) {
  uint32_t code = WinErrorFromErrno(err);
  SetLastError(code);
  std::string msg(op);
  if (!path.empty()) msg += " " + std::string(path);
  msg += ": " + std::string(std::strerror(err));
  return Error::System(code, msg);
}

Error PathError(int err, std::string_view op, std::string_view path, const std::string& host) {
  if (err == ENOENT) {
    size_t slash = host.rfind('/');
    // For "/x" the substring would be empty, so the root directory stands in as parent.
    std::string parent = slash == std::string::npos || slash == 0 ? "/" : host.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(win_error::kPathNotFound);
      return Error::System(win_error::kPathNotFound, std::string(op) + " " + std::string(path) + ": " +
                                                         win_error::SystemMessage(win_error::kPathNotFound));
    }
  }
  // Other errors, and ENOENT with an existing parent, take the plain errno mapping.
  return ErrnoError(err, op, path);
}

void SetLastError(uint32_t code) { g_last_error = code; }
uint32_t LastErrorOfThread() { return g_last_error; }

}  // namespace brivel::platform::posix

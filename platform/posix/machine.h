// The emulated Windows machine: a directory named by BRIVEL_MACHINE whose
// drives, hives and tools are real files. Internal to the posix backend.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform::posix {

struct MachineSettings {
  char system_drive = 'c';
  std::string agent_path;                     // Windows path, may be empty
  std::optional<std::string> metadata_server; // "host:port"
  std::optional<std::vector<std::string>> local_ips;
  std::optional<std::string> hypervisor_signature;  // 12 bytes
  std::map<char, uint64_t> free_mib;
  double time_scale = 1.0;
  std::optional<std::string> serial_port;     // host path
  std::optional<std::string> fwcfg_document;  // host path
  std::optional<int64_t> clock_start_ms;      // agent time at process start
  // clockStart minus real time when the machine was loaded (its process
  // start); 0 without a clockStart.
  int64_t clock_start_offset_ms = 0;
  std::optional<std::string> clock_offset_file;  // host path: seconds added to the wall clock
  std::optional<uint64_t> kill_after_file_step;  // SIGKILL after this file step (1 = the first)
};

class Machine {
 public:
  // The machine of this process. Without BRIVEL_MACHINE, or with an
  // unreadable machine.json, the process stops with a message and exit 1.
  static const Machine& Get();
  // Loads a machine directory; for tests and tools.
  static Result<Machine> Load(const std::string& root);
  // Makes `root` the machine of this process from now on (in-process tests;
  // not thread-safe). Fails when the directory cannot be loaded.
  static Error UseForTesting(const std::string& root);

  const std::string& root() const { return root_; }
  const MachineSettings& settings() const { return settings_; }

  // Host directory of a drive; empty when the drive does not exist.
  std::string DriveDir(char letter) const;

  // Maps a Windows path to a host path. Each component is matched exactly,
  // then case-insensitively; components that do not exist keep their case.
  // Errors: 3 for a missing drive or a relative path, 123 for a bad name.
  Result<std::string> HostPath(std::string_view windows_path) const;
  // The Windows path of a host path inside a drive; empty when outside.
  std::string WindowsPath(const std::string& host_path) const;

  // A host path from machine.json, relative to the machine directory.
  std::string MachineFile(const std::string& path) const;

 private:
  std::string root_;
  MachineSettings settings_;
};

// An owned file descriptor, closed when it goes.
using Fd = OsHandle<HandleKind::kFile, int>;

// Maps errno to the Windows error number Windows would give.
uint32_t WinErrorFromErrno(int err);
// An Error from errno, with the operation and path for the message.
Error ErrnoError(int err, std::string_view op, std::string_view path);
// ErrnoError for an operation on host path `host` (Windows path `path`):
// ENOENT is 3 (ERROR_PATH_NOT_FOUND) when the directory that should hold
// `host` is missing, 2 when only the last name is.
Error PathError(int err, std::string_view op, std::string_view path, const std::string& host);
// Records the thread's last system error (GetLastError of the emulation).
void SetLastError(uint32_t code);
uint32_t LastErrorOfThread();

}  // namespace brivel::platform::posix

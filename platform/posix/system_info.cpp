/*
 * Answers the agent's questions about its system by mixing the emulated machine with the real
 * process. Drive letter, hypervisor signature and metadata server come from the machine's
 * settings, language and host name from its registry, and the process id and executable link from
 * the host. Most functions ask posix::Machine::Get() anew on each call; the language id alone is
 * cached, under a mutex.
 */
#include "platform/system_info.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <cpuid.h>
#include <mutex>

#include "platform/process.h"
#include "platform/posix/machine.h"
#include "platform/registry.h"

namespace brivel::platform {

void InitializeProcess() { (void)posix::Machine::Get(); }

Result<std::string> SystemDirectory() {
  char drive = static_cast<char>(std::toupper(posix::Machine::Get().settings().system_drive));
  return std::string(1, drive) + ":\\Windows\\system32";
}

namespace {
// The value is hexadecimal text: "0409" parses to 0x409, which is 1033. A missing key, empty text
// or trailing characters that are not hex digits also give 1033.
uint32_t ReadLcid() {
  auto key = RegistryKey::Open(RootKey::kLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", kKeyQueryValue);
  if (!key.ok()) return 1033;
  auto text = key.value().GetString("Default");
  if (!text.ok() || text.value().empty()) return 1033;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.value().c_str(), &end, 16);
  return (end != nullptr && *end == '\0') ? static_cast<uint32_t>(v) : 1033;
}
}  // namespace

// Read once per machine: every log record asks, and the hive is a file here.
uint32_t SystemDefaultLcid() {
  // The mutex keeps root and lcid a matching pair. A registry change under the same root is not
  // noticed.
  static std::mutex mu;
  static std::string root;
  static uint32_t lcid = 1033;
  std::lock_guard lock(mu);
  if (root != posix::Machine::Get().root()) {
    lcid = ReadLcid();
    root = posix::Machine::Get().root();
  }
  return lcid;
}

Result<std::string> PhysicalDnsHostName() {
  auto key = RegistryKey::Open(RootKey::kLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", kKeyQueryValue);
  if (!key.ok()) return key.error();
  return key.value().GetString("Hostname");
}

CpuidRegisters Cpuid(uint32_t leaf) {
  const auto& sig = posix::Machine::Get().settings().hypervisor_signature;
  CpuidRegisters r;
  // With a signature set the host CPU is never asked, whatever the leaf.
  if (sig) {
    // A conforming hypervisor whose leaf 0x40000000 carries the signature.
    if (leaf == 0x40000000) {
      char bytes[12] = {};
      // A shorter signature is padded with zero bytes, a longer one cut at 12.
      std::memcpy(bytes, sig->data(), std::min<size_t>(sig->size(), 12));
      r.eax = 0x40000001;
      std::memcpy(&r.ebx, bytes, 4);
      std::memcpy(&r.ecx, bytes + 4, 4);
      std::memcpy(&r.edx, bytes + 8, 4);
    }
    return r;
  }
  __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t LastSystemError() { return posix::LastErrorOfThread(); }

std::optional<std::string> MetadataServerOverride() {
  return posix::Machine::Get().settings().metadata_server;
}

std::string SelfExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) {
    buf[n] = '\0';
    std::string win = posix::Machine::Get().WindowsPath(buf);
    if (!win.empty()) return win;
  }
  return posix::Machine::Get().settings().agent_path;
}

std::string ProgramDirectory() {
  std::string exe = SelfExecutablePath();
  auto pos = exe.find_last_of("\\/");
  if (pos == std::string::npos) return "";
  // The root keeps its backslash, since "C:" alone means the current directory of that drive;
  // "C:\Agent\a.exe" gives "C:\Agent".
  if (pos == 2 && exe[1] == ':') return exe.substr(0, 3);  // "C:\"
  return exe.substr(0, pos);
}

}  // namespace brivel::platform

namespace brivel::platform {
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
}  // namespace brivel::platform

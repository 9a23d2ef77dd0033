// The registry of the emulated machine: HKEY_LOCAL_MACHINE\SYSTEM and
// \SOFTWARE are the running system's hive files, other names below it are
// hive files mounted by LoadHive. Hives are edited in memory through hivex.
//
// The processes of one machine share its hive files as the processes of one
// Windows share its registry, so that the emulation is neither kinder nor
// crueller than Windows when several agents run at once:
// - A write replaces the whole file: the hive goes to a hidden temporary file
//   beside it, is flushed, and is renamed over the old one. A failure or a
//   kill leaves the old file whole, and the failure reaches the caller.
// - A live hive is written by each operation that changes it, under an
//   exclusive flock of the hive file, so the change is there for every
//   process at once. Every operation first compares the file with the copy
//   it holds (inode, size, time, and the header's sequence number, which
//   each write raises) and reads it again when another process wrote it
//   since; open keys find their key again by path, and one whose key went
//   meanwhile is deleted. A change is thus always made to the latest file.
// - A mounted hive is written when it is unloaded. While mounted, its
//   process holds an exclusive flock of the file, so another process that
//   loads it gets a sharing violation, as on Windows; the lock ends with the
//   process however the process ends.
// - A hive file Windows left dirty is read with its transaction logs
//   replayed, as Windows loads it (regf_log.h); a mount is then written
//   clean at its unload, a live hive with its first change.
// Renaming gives the path a new inode, so a lock is taken on whatever the
// path names once the lock is held: a locker checks after locking and tries
// again when the file was replaced meanwhile.
#include "platform/registry.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/common/key_path.h"
#include "platform/common/regf_values.h"
#include "platform/little_endian.h"
#include "platform/posix/case_fold.h"
#include "platform/posix/kill_point.h"
#include "platform/posix/machine.h"
#include "platform/posix/regf_log.h"
#include "platform/posix/temp_file.h"
#include "platform/win_errors.h"

namespace brivel::platform {

namespace {

using posix::Fd;
using posix::FoldCase;
using posix::SameName;

constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr size_t kMaxKeyNameLength = 255;

Error WinError(uint32_t code) {
  posix::SetLastError(code);
  return Error::System(code, win_error::SystemMessage(code));
}

// A hivex failure: the file went missing or unreadable, or its content is bad.
Error HivexError(int err, uint32_t fallback) {
  switch (err) {
    case ENOENT: return WinError(win_error::kFileNotFound);
    case ENOTDIR: return WinError(win_error::kPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return WinError(win_error::kAccessDenied);
    case ENOMEM: return WinError(win_error::kNotEnoughMemory);
    default: return WinError(fallback);
  }
}

// A hive the registry refuses to read: Windows' text for `code`, then why.
Error HiveRefusal(uint32_t code, const std::string& why) {
  posix::SetLastError(code);
  return Error::System(code, std::string(win_error::SystemMessage(code)) + " " + why);
}

// A hive file that could not be read or written.
Error FileError(int err, std::string_view op, const std::string& windows_path) {
  uint32_t code = err == ENOSPC || err == EDQUOT ? win_error::kDiskFull : win_error::kRegistryIoFailed;
  posix::SetLastError(code);
  return Error::System(code, std::string(op) + " " + windows_path + ": " + std::strerror(err));
}

std::string ParentDir(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : host.substr(0, slash);
}

// What a handle's access mask grants, with generic rights mapped as Windows
// maps them for keys.
uint32_t Granted(uint32_t access) {
  uint32_t g = access & 0x00FFFFFF;
  if (access & (kGenericAll | kMaximumAllowed)) g |= kKeyAllAccess;
  if (access & (kGenericRead | kGenericExecute)) g |= kKeyRead;
  if (access & kGenericWrite) g |= kKeyWrite;
  return g;
}

// Frees what hivex hands out.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using HivexPtr = std::unique_ptr<T, FreeDeleter>;

struct HiveCloser {
  void operator()(hive_h* h) const { hivex_close(h); }
};
using HiveHandle = std::unique_ptr<hive_h, HiveCloser>;

// Tells one content of a hive file from another.
struct FileVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime {};
  uint32_t sequence = 0;

  bool operator==(const FileVersion& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && sequence == o.sequence;
  }
};

Result<FileVersion> VersionOf(int fd, const std::string& windows_path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileError(errno, "stat", windows_path);
  FileVersion v;
  v.dev = st.st_dev;
  v.ino = st.st_ino;
  v.size = st.st_size;
  v.mtime = st.st_mtim;
  // The header's first sequence number, raised by every write.
  uint8_t seq[4];
  if (pread(fd, seq, sizeof seq, 4) == static_cast<ssize_t>(sizeof seq))
    v.sequence = LittleEndian32(seq, 0);
  return v;
}

// A hive file opened and read into memory, its version, and (for a file
// opened locked) the fd holding the lock.
struct HiveFile {
  Fd fd;
  FileVersion version;
};

// Opens the hive file at `host` (Windows path `windows_path`), locked
// exclusively when `lock`; without `wait` a lock held elsewhere is a sharing
// violation (32). Errors: 2 or 3 for a missing file or directory, 5 for a
// directory.
Result<HiveFile> OpenFile(const std::string& host, const std::string& windows_path, bool lock, bool wait) {
  for (;;) {
    Fd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_valid()) return posix::PathError(errno, "open hive", windows_path, host);
    if (lock) {
      while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EWOULDBLOCK) return WinError(win_error::kSharingViolation);
        if (errno != EINTR) return FileError(errno, "lock", windows_path);
      }
    }
    auto version = VersionOf(fd.get(), windows_path);
    if (!version.ok()) return version.error();
    struct stat now;
    if (lock && (::stat(host.c_str(), &now) != 0 || now.st_dev != version.value().dev ||
                 now.st_ino != version.value().ino))
      continue;  // replaced while we waited: lock what the path names now
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return WinError(win_error::kAccessDenied);
    return HiveFile{std::move(fd), version.value()};
  }
}

// Opens the hive in the file `fd` refers to.
Result<HiveHandle> OpenHivex(int fd) {
  // Opened for writing so that hivex reads the file into memory instead of
  // mapping it: the file is replaced while the hive stays open.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  errno = 0;
  hive_h* h = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
  if (h == nullptr) return HivexError(errno, win_error::kBadDb);
  return HiveHandle(h);
}

constexpr size_t kBaseBlockBytes = 4096;
constexpr size_t kBinsSizeOffset = 40;

// Refuses (1009) a hive file over the cap or without a base block, and, when
// `bins_must_fit`, one whose base block claims more hive bins than the file
// holds: hivex sizes its memory, and the file it writes back, by that claim.
Error CheckHiveFile(int fd, const std::string& windows_path, bool bins_must_fit) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileError(errno, "stat", windows_path);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > posix::kMaxRegfHiveBytes)
    return HiveRefusal(win_error::kBadDb,
                       windows_path + ": hive over " + std::to_string(posix::kMaxRegfHiveBytes) + " bytes");
  uint8_t head[kBaseBlockBytes];
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "regf", 4) != 0)
    return HiveRefusal(win_error::kBadDb, windows_path + ": no regf base block");
  const uint64_t bins = LittleEndian32(head, kBinsSizeOffset);
  if (bins_must_fit && kBaseBlockBytes + bins > size)
    return HiveRefusal(win_error::kBadDb, windows_path + ": base block claims " + std::to_string(bins) +
                                              " bytes of hive bins, the file holds " + std::to_string(size) + " bytes");
  return Error();
}

// The whole file `fd`, when it holds at most `cap` bytes.
Result<std::vector<uint8_t>> ReadCapped(int fd, size_t cap, const std::string& windows_path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileError(errno, "stat", windows_path);
  if (static_cast<uint64_t>(st.st_size) > cap)
    return Error::Text(windows_path + " over " + std::to_string(cap) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileError(errno, "read", windows_path);
    if (n == 0) break;  // shortened meanwhile
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// A transaction log mapped read-only: only the pages the replay reads
// become memory, whatever size the file claims. Empty for a missing or
// empty log.
class MappedLog {
 public:
  MappedLog() = default;
  MappedLog(const MappedLog&) = delete;
  MappedLog& operator=(const MappedLog&) = delete;
  MappedLog(MappedLog&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ~MappedLog() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  static Result<MappedLog> Map(int fd, size_t size, const std::string& windows_path) {
    MappedLog log;
    if (size == 0) return log;
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return FileError(errno, "map", windows_path);
    log.data_ = data;
    log.size_ = size;
    return log;
  }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A transaction log of the hive `windows_path` ("LOG1", "LOG2"), found as
// any file of the machine; `present` says whether it exists and holds
// anything. Errors say why one that exists cannot be used.
Result<MappedLog> ReadLog(const std::string& windows_path, const char* suffix, bool& present) {
  present = false;
  const std::string log_path = windows_path + "." + suffix;
  auto host = posix::Machine::Get().HostPath(log_path);
  if (!host.ok()) return MappedLog();
  Fd fd(::open(host.value().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_valid() && errno == ENOENT) return MappedLog();
  if (!fd.is_valid()) {
    present = true;
    return FileError(errno, "open", log_path);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileError(errno, "stat", log_path);
  present = st.st_size > 0;
  if (static_cast<uint64_t>(st.st_size) > posix::kMaxRegfHiveBytes)
    return Error::Text(log_path + " over " + std::to_string(posix::kMaxRegfHiveBytes) + " bytes");
  return MappedLog::Map(fd.get(), static_cast<size_t>(st.st_size), log_path);
}

// The hive file `fd` with its logs replayed, in a file of its own. When it
// cannot be, `logs_present` says whether any log holds anything.
Result<Fd> Recover(int fd, const std::string& windows_path, HiveLogReplay& replay, bool& logs_present) {
  logs_present = false;
  auto hive = ReadCapped(fd, posix::kMaxRegfHiveBytes, windows_path);
  if (!hive.ok()) return hive.error();
  std::vector<MappedLog> logs;
  std::string unread;
  for (const char* suffix : {"LOG1", "LOG2"}) {
    bool present = false;
    auto log = ReadLog(windows_path, suffix, present);
    logs_present = logs_present || present;
    if (!log.ok()) unread += "; " + log.error().message();
    logs.push_back(log.ok() ? std::move(log).value() : MappedLog());
  }
  const std::span<const uint8_t> spans[] = {logs[0].bytes(), logs[1].bytes()};
  auto recovered = posix::ReplayRegfLogs(hive.value(), spans);
  if (!recovered.ok()) return Error::Text(recovered.error().message() + unread);
  replay.entries = recovered.value().entries;
  Fd out(memfd_create("hive", MFD_CLOEXEC));
  if (!out.is_valid()) return FileError(errno, "recover", windows_path);
  const auto& bytes = recovered.value().hive;
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileError(errno, "recover", windows_path);
    done += static_cast<size_t>(n);
  }
  return out;
}

// Reads the hive of an open file into memory. A dirty hive (Windows did not
// finish writing it) is read with its logs replayed, as Windows loads it.
// When they cannot be replayed, a hive without logs is read as it is and
// `replay` says why; one whose logs hold anything is refused (1015): edited
// and written back clean, it would tell Windows to drop what they hold.
Result<HiveHandle> ReadHive(int fd, const std::string& windows_path, HiveLogReplay& replay) {
  // A dirty hive's base block may already claim the bins only its logs hold.
  if (Error err = CheckHiveFile(fd, windows_path, /*bins_must_fit=*/false)) return err;
  uint8_t head[512];
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n <= 0 || !posix::IsDirtyHive(std::span<const uint8_t>(head, static_cast<size_t>(n)))) {
    if (Error err = CheckHiveFile(fd, windows_path, /*bins_must_fit=*/true)) return err;
    return OpenHivex(fd);
  }
  bool logs_present = false;
  auto recovered = Recover(fd, windows_path, replay, logs_present);
  if (!recovered.ok()) {
    if (logs_present)
      return HiveRefusal(win_error::kRegistryCorrupt,
                         windows_path + ": dirty hive whose logs cannot be replayed, left for Windows to recover: " +
                             recovered.error().message());
    if (Error err = CheckHiveFile(fd, windows_path, /*bins_must_fit=*/true)) return err;
    replay.unusable = recovered.error().message();
    return OpenHivex(fd);
  }
  return OpenHivex(recovered.value().get());
}

// A hive in memory, shared by the keys open on it.
struct Hive {
  std::string host_path;
  std::string windows_path;
  HiveHandle h;
  FileVersion version;  // of the file the copy was read from or written to
  bool stale = false;   // holds changes that never reached the file
  bool live = false;    // the running system's hive, not a mount
  bool system = false;  // has the CurrentControlSet link
  bool dirty = false;   // changed since read or written
  Fd lease;             // a mount's lock of its file
  std::set<RegistryKey::Impl*> keys;

  hive_h* handle() const { return h.get(); }
};

// The mounts and the open live hives, like the kernel's table of hives.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Hive>> mounts;  // by folded name
  std::map<std::string, std::shared_ptr<Hive>> live;    // "SYSTEM", "SOFTWARE"
};

Registry& State() {
  static Registry registry;
  return registry;
}

// Gives the new file the mode and the extended attributes (Windows file
// attributes among them) of the one it replaces.
Error CopyFileTraits(int from, int to, const std::string& windows_path) {
  struct stat st;
  if (fstat(from, &st) != 0) return FileError(errno, "stat", windows_path);
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size > 0) {
    std::string names(static_cast<size_t>(size), '\0');
    size = flistxattr(from, names.data(), names.size());
    for (size_t at = 0; size > 0 && at < static_cast<size_t>(size);) {
      std::string name(names.c_str() + at);
      at += name.size() + 1;
      if (name.rfind("user.", 0) != 0) continue;
      ssize_t len = fgetxattr(from, name.c_str(), nullptr, 0);
      if (len < 0) continue;
      std::string value(static_cast<size_t>(len), '\0');
      len = fgetxattr(from, name.c_str(), value.data(), value.size());
      if (len >= 0 && fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(len), 0) != 0)
        return FileError(errno, "set attributes of", windows_path);
    }
  }
  if (fchmod(to, st.st_mode & 07777) != 0) return FileError(errno, "chmod", windows_path);
  return Error();
}

// Writes the hive whole to a new file and renames it over its file; `old`
// is an fd on the file replaced. On failure the old file stays as it was.
Error WriteHive(Hive& hive, int old) {
  const std::string dir = ParentDir(hive.host_path);
  std::string temp;
  Fd fd(posix::MakeTemporaryBeside(hive.host_path, temp));
  if (!fd.is_valid()) return FileError(errno, "write hive", hive.windows_path);
  Error err;
  errno = 0;
  if (hivex_commit(hive.handle(), temp.c_str(), 0) != 0) err = FileError(errno, "write hive", hive.windows_path);
  if (!err) err = CopyFileTraits(old, fd.get(), hive.windows_path);
  if (!err && fsync(fd.get()) != 0) err = FileError(errno, "flush hive", hive.windows_path);
  FileVersion version;
  if (!err) {
    auto v = VersionOf(fd.get(), hive.windows_path);
    if (v.ok()) version = v.value();
    else err = v.error();
  }
  if (!err && rename(temp.c_str(), hive.host_path.c_str()) != 0)
    err = FileError(errno, "replace hive", hive.windows_path);
  if (err) {
    unlink(temp.c_str());
    return err;
  }
  hive.version = version;
  hive.dirty = false;
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.is_valid() || fsync(dir_fd.get()) != 0) return FileError(errno, "flush directory of", hive.windows_path);
  posix::FileStepDone("write", hive.windows_path);
  return Error();
}

std::string LiveHiveFile(const std::string& name) {
  char drive = posix::Machine::Get().settings().system_drive;
  return std::string(1, drive) + ":\\Windows\\System32\\config\\" + name;
}

// Whether host file `host` is one of the running system's hives.
bool IsLiveHiveFile(const std::string& host) {
  char* real = realpath(host.c_str(), nullptr);
  std::string canonical = real != nullptr ? real : host;
  std::free(real);
  struct stat st;
  bool exists = ::stat(host.c_str(), &st) == 0;
  for (const char* name : {"SYSTEM", "SOFTWARE"}) {
    auto live = posix::Machine::Get().HostPath(LiveHiveFile(name));
    if (!live.ok()) continue;
    char* live_real = realpath(live.value().c_str(), nullptr);
    bool same = live_real != nullptr && canonical == live_real;
    std::free(live_real);
    struct stat lst;
    if (same || (exists && ::stat(live.value().c_str(), &lst) == 0 && lst.st_dev == st.st_dev &&
                 lst.st_ino == st.st_ino))
      return true;
  }
  return false;
}

bool IsLiveName(std::string_view name) { return SameName(name, "SYSTEM") || SameName(name, "SOFTWARE"); }

// The running system's hive `name`, read when no key holds it yet.
Result<std::shared_ptr<Hive>> LiveHive(Registry& reg, const std::string& name) {
  auto it = reg.live.find(name);
  if (it != reg.live.end()) return it->second;
  const std::string windows_path = LiveHiveFile(name);
  auto host = posix::Machine::Get().HostPath(windows_path);
  if (!host.ok()) return host.error();
  auto file = OpenFile(host.value(), windows_path, false, false);
  if (!file.ok()) return file.error();
  // The running system's hives were recovered when it booted: a dirty one is
  // replayed in memory, and reaches its file clean with the first change.
  HiveLogReplay replay;
  auto h = ReadHive(file.value().fd.get(), windows_path, replay);
  if (!h.ok()) return h.error();
  auto hive = std::make_shared<Hive>();
  hive->host_path = host.value();
  hive->windows_path = windows_path;
  hive->h = std::move(h).value();
  hive->version = file.value().version;
  hive->live = true;
  hive->system = name == "SYSTEM";
  reg.live[name] = hive;
  return hive;
}

// The hive named by the first component of a path below HKEY_LOCAL_MACHINE.
Result<std::shared_ptr<Hive>> HiveByName(Registry& reg, RootKey root, std::string_view name) {
  if (root != RootKey::kLocalMachine) return WinError(win_error::kFileNotFound);
  if (SameName(name, "SYSTEM")) return LiveHive(reg, "SYSTEM");
  if (SameName(name, "SOFTWARE")) return LiveHive(reg, "SOFTWARE");
  auto it = reg.mounts.find(FoldCase(name));
  if (it == reg.mounts.end()) return WinError(win_error::kFileNotFound);
  return it->second;
}

// How a name that does not decode (a lone surrogate) is listed: U+FFFD, as
// Windows' own conversion shows it. Never the empty name, which would open
// the parent key itself.
constexpr char kUndecodableName[] = "\xEF\xBF\xBD";

// The name of `node`; nullopt when its stored form does not decode. No name
// finds such a key, as no UTF-8 name reaches it on Windows.
std::optional<std::string> NodeName(hive_h* h, hive_node_h node) {
  HivexPtr<char> name(hivex_node_name(h, node));
  if (!name) return std::nullopt;
  return std::string(name.get(), hivex_node_name_len(h, node));
}

std::string ValueName(hive_h* h, hive_value_h v) {
  HivexPtr<char> key(hivex_value_key(h, v));
  return key ? std::string(key.get(), hivex_value_key_len(h, v)) : std::string();
}

// The subkey of `node` called `name` in any case; 0 when there is none.
// (hivex ignores case in ASCII only.)
Result<hive_node_h> FindChild(hive_h* h, hive_node_h node, std::string_view name) {
  errno = 0;
  HivexPtr<hive_node_h> children(hivex_node_children(h, node));
  if (!children) return HivexError(errno, win_error::kRegistryCorrupt);
  const std::string wanted = FoldCase(name);
  for (hive_node_h* c = children.get(); *c != 0; ++c) {
    auto child = NodeName(h, *c);
    if (child && FoldCase(*child) == wanted) return *c;
  }
  return hive_node_h{0};
}

// The value of `node` called `name` in any case; 0 when there is none.
Result<hive_value_h> FindValue(hive_h* h, hive_node_h node, std::string_view name) {
  errno = 0;
  HivexPtr<hive_value_h> values(hivex_node_values(h, node));
  if (!values) return HivexError(errno, win_error::kRegistryCorrupt);
  const std::string wanted = FoldCase(name);
  for (hive_value_h* v = values.get(); *v != 0; ++v) {
    if (FoldCase(ValueName(h, *v)) == wanted) return *v;
  }
  return hive_value_h{0};
}

// The key CurrentControlSet stands for: ControlSet%03d with Select\Current.
Result<hive_node_h> CurrentControlSet(const Hive& hive) {
  hive_h* h = hive.handle();
  hive_node_h root = hivex_root(h);
  auto select = FindChild(h, root, "Select");
  if (!select.ok()) return select.error();
  if (select.value() == 0) return WinError(win_error::kFileNotFound);
  auto current = FindValue(h, select.value(), "Current");
  if (!current.ok()) return current.error();
  if (current.value() == 0) return WinError(win_error::kFileNotFound);
  hive_type type;
  size_t len = 0;
  HivexPtr<char> data(hivex_value_value(h, current.value(), &type, &len));
  if (!data) return WinError(win_error::kRegistryCorrupt);
  auto n = DecodeInteger(std::span(reinterpret_cast<const uint8_t*>(data.get()), len));
  if (!n.ok()) return n.error();
  char name[32];
  std::snprintf(name, sizeof(name), "ControlSet%03llu", static_cast<unsigned long long>(n.value()));
  auto set = FindChild(h, root, name);
  if (!set.ok()) return set.error();
  if (set.value() == 0) return WinError(win_error::kFileNotFound);
  return set;
}

bool ValidKeyName(std::string_view name) { return !name.empty() && name.size() <= kMaxKeyNameLength; }

// A key and the names of the keys leading to it from the hive's root, as
// stored, by which an open key finds its key again in a fresh copy.
struct Place {
  hive_node_h node = 0;
  std::vector<std::string> path;
};

// Follows `parts` from `from`, creating the missing keys when `create`.
Result<Place> Walk(Hive& hive, const Place& from, const std::vector<std::string>& parts, bool create) {
  hive_h* h = hive.handle();
  Place place = from;
  for (const auto& part : parts) {
    if (hive.system && place.node == hivex_root(h) && SameName(part, "CurrentControlSet")) {
      auto set = CurrentControlSet(hive);
      if (!set.ok()) return set.error();
      place.node = set.value();
      place.path.push_back(NodeName(h, set.value()).value_or(kUndecodableName));
      continue;
    }
    auto child = FindChild(h, place.node, part);
    if (!child.ok()) return child.error();
    hive_node_h node = child.value();
    if (node == 0) {
      if (!create) return WinError(win_error::kFileNotFound);
      if (!ValidKeyName(part)) return WinError(win_error::kInvalidParameter);
      errno = 0;
      node = hivex_node_add_child(h, place.node, part.c_str());
      if (node == 0) return HivexError(errno, win_error::kRegistryCorrupt);
      hive.dirty = true;
    }
    place.node = node;
    place.path.push_back(NodeName(h, node).value_or(kUndecodableName));
  }
  return place;
}

// `node` and every key below it, each before the keys below it. A key met
// twice means subkey lists that lead back into the tree: a corrupt hive
// (1015). Iterative, so no depth of the file can exhaust the stack.
Result<std::vector<hive_node_h>> Subtree(hive_h* h, hive_node_h node) {
  std::vector<hive_node_h> order;
  std::vector<hive_node_h> stack{node};
  std::unordered_set<hive_node_h> seen{node};
  while (!stack.empty()) {
    hive_node_h n = stack.back();
    stack.pop_back();
    order.push_back(n);
    errno = 0;
    HivexPtr<hive_node_h> children(hivex_node_children(h, n));
    if (!children) return HivexError(errno, win_error::kRegistryCorrupt);
    for (hive_node_h* c = children.get(); *c != 0; ++c) {
      if (!seen.insert(*c).second) return WinError(win_error::kRegistryCorrupt);
      stack.push_back(*c);
    }
  }
  return order;
}

}  // namespace

struct RegistryKey::Impl {
  std::shared_ptr<Hive> hive;
  hive_node_h node = 0;
  std::vector<std::string> path;  // from the hive's root, as stored
  uint32_t access = 0;
  bool deleted = false;

  Impl(std::shared_ptr<Hive> h, Place place, uint32_t a)
      : hive(std::move(h)), node(place.node), path(std::move(place.path)), access(a) {
    hive->keys.insert(this);
  }
  ~Impl() { hive->keys.erase(this); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

namespace {

// Replaces the hive's copy with the file's content; the open keys find
// their keys again by path, and those whose key is gone are deleted.
Error Reload(Hive& hive, int fd, const FileVersion& version) {
  HiveLogReplay replay;
  auto h = ReadHive(fd, hive.windows_path, replay);
  if (!h.ok()) return h.error();
  hive.h = std::move(h).value();
  hive.version = version;
  hive.stale = false;
  hive.dirty = false;
  for (RegistryKey::Impl* key : hive.keys) {
    if (key->deleted) continue;
    hive_node_h node = hivex_root(hive.handle());
    for (const auto& name : key->path) {
      auto child = FindChild(hive.handle(), node, name);
      node = child.ok() ? child.value() : 0;
      if (node == 0) break;
    }
    if (node == 0) key->deleted = true;
    key->node = node;
  }
  return Error();
}

// Brings a live hive's copy up to its file when another process wrote it.
Error Refresh(Hive& hive) {
  if (!hive.live) return Error();
  auto file = OpenFile(hive.host_path, hive.windows_path, false, false);
  if (!file.ok()) return file.error();
  if (!hive.stale && file.value().version == hive.version) return Error();
  return Reload(hive, file.value().fd.get(), file.value().version);
}

// Runs `change` on a hive. A live hive is locked, brought up to its file,
// changed, and written at once; when the change or the write fails, the
// copy is read again at the next use, so a failed change leaves nothing.
// A mount is changed in memory.
template <typename Change>
Error Modify(Hive& hive, Change&& change) {
  if (!hive.live) return change();
  auto file = OpenFile(hive.host_path, hive.windows_path, true, true);
  if (!file.ok()) return file.error();
  if (hive.stale || !(file.value().version == hive.version)) {
    if (auto err = Reload(hive, file.value().fd.get(), file.value().version)) return err;
  }
  Error err = change();
  if (!hive.dirty) return err;
  if (!err) err = WriteHive(hive, file.value().fd.get());
  if (err) hive.stale = true;
  hive.dirty = false;
  return err;
}

// Marks the open keys on `nodes` as deleted (operations on them fail with
// ERROR_KEY_DELETED, as on Windows).
void MarkDeleted(Hive& hive, const std::vector<hive_node_h>& nodes, hive_node_h kept) {
  std::set<hive_node_h> gone(nodes.begin(), nodes.end());
  gone.erase(kept);
  for (RegistryKey::Impl* key : hive.keys) {
    if (gone.count(key->node) != 0) key->deleted = true;
  }
}

// Checks that a key can be used for an operation needing `rights`.
Error Usable(const RegistryKey::Impl* impl, uint32_t rights) {
  if (impl == nullptr) return WinError(win_error::kInvalidHandle);
  if (impl->deleted) return WinError(win_error::kKeyDeleted);
  if ((Granted(impl->access) & rights) != rights) return WinError(win_error::kAccessDenied);
  return Error();
}

// Usable, on the latest content of the key's hive.
Error Ready(const RegistryKey::Impl* impl, uint32_t rights) {
  if (impl == nullptr) return WinError(win_error::kInvalidHandle);
  if (auto err = Refresh(*impl->hive)) return err;
  return Usable(impl, rights);
}

// Modify for a change through an open key needing `rights`.
template <typename Change>
Error ModifyKey(RegistryKey::Impl* impl, uint32_t rights, Change&& change) {
  if (impl == nullptr) return WinError(win_error::kInvalidHandle);
  return Modify(*impl->hive, [&]() -> Error {
    if (auto err = Usable(impl, rights)) return err;
    return change();
  });
}

// hivex keeps a value's type in its enum, yet a hive holds any 32-bit type
// (device properties use 0xFFFF0000 and up): the bytes are copied, so no
// enum value out of its range is ever made or read here.
static_assert(sizeof(hive_type) == sizeof(uint32_t));
uint32_t TypeNumber(const hive_type& t) {
  uint32_t n;
  std::memcpy(&n, &t, sizeof(n));
  return n;
}
void SetTypeNumber(hive_type& t, uint32_t n) { std::memcpy(&t, &n, sizeof(n)); }

struct RawValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

Result<RawValue> ReadValue(hive_h* h, hive_value_h v) {
  RawValue raw;
  errno = 0;
  HivexPtr<char> key(hivex_value_key(h, v));
  if (!key) return HivexError(errno, win_error::kRegistryCorrupt);
  raw.name.assign(key.get(), hivex_value_key_len(h, v));
  size_t len = 0;
  errno = 0;
  hive_type type;
  HivexPtr<char> data(hivex_value_value(h, v, &type, &len));
  if (!data && errno != 0) return HivexError(errno, win_error::kRegistryCorrupt);
  raw.type = TypeNumber(type);
  if (data) raw.data.assign(data.get(), len);
  return raw;
}

// Closes a key; a live hive is dropped with its last key.
void CloseImpl(RegistryKey::Impl* impl) {
  std::shared_ptr<Hive> hive = impl->hive;
  delete impl;
  if (!hive->live || !hive->keys.empty()) return;
  Registry& reg = State();
  for (auto it = reg.live.begin(); it != reg.live.end(); ++it) {
    if (it->second == hive) {
      reg.live.erase(it);
      break;
    }
  }
}

Result<RegistryKey::Impl*> OpenImpl(RootKey root, std::string_view path, uint32_t access, bool create) {
  auto parts = SplitKeyPath(path);
  if (parts.empty()) return WinError(win_error::kInvalidParameter);
  Registry& reg = State();
  auto found = HiveByName(reg, root, parts.front());
  if (!found.ok()) {
    bool not_found = found.error().system_code() == win_error::kFileNotFound;
    // Keys directly below HKEY_LOCAL_MACHINE cannot be made; its hives can
    // only be mounted.
    if (create && not_found && (root != RootKey::kLocalMachine || !IsLiveName(parts.front())))
      return WinError(win_error::kAccessDenied);
    return found.error();
  }
  Hive& hive = *found.value();
  // The key holds the hive while walking; closing it on failure drops a
  // live hive that nothing else holds.
  auto impl = std::make_unique<RegistryKey::Impl>(found.value(), Place{hivex_root(hive.handle()), {}}, access);
  parts.erase(parts.begin());
  Place place;
  auto walk = [&]() -> Error {
    auto p = Walk(hive, Place{impl->node, {}}, parts, create);
    if (!p.ok()) return p.error();
    place = std::move(p).value();
    return Error();
  };
  Error err = create ? Modify(hive, walk) : Refresh(hive);
  if (!err && !create) err = walk();
  if (err) {
    CloseImpl(impl.release());
    return err;
  }
  impl->node = place.node;
  impl->path = std::move(place.path);
  return impl.release();
}

Result<RegistryKey::Impl*> OpenSubImpl(RegistryKey::Impl* impl, std::string_view path, uint32_t access,
                                       bool create) {
  const auto parts = SplitKeyPath(path);
  Place place;
  Error err;
  if (!create) {
    err = Ready(impl, 0);
    if (!err) {
      auto p = Walk(*impl->hive, Place{impl->node, impl->path}, parts, false);
      if (p.ok()) place = std::move(p).value();
      else err = p.error();
    }
  } else {
    err = ModifyKey(impl, 0, [&]() -> Error {
      Place from{impl->node, impl->path};
      auto p = Walk(*impl->hive, from, parts, false);
      if (!p.ok() && p.error().system_code() == win_error::kFileNotFound) {
        if (auto denied = Usable(impl, kKeyCreateSubKey)) return denied;
        p = Walk(*impl->hive, from, parts, true);
      }
      if (!p.ok()) return p.error();
      place = std::move(p).value();
      return Error();
    });
  }
  if (err) return err;
  return new RegistryKey::Impl(impl->hive, std::move(place), access);
}

Error SetRaw(RegistryKey::Impl* impl, std::string_view name, uint32_t type, const std::vector<uint8_t>& data) {
  return ModifyKey(impl, kKeySetValue, [&]() -> Error {
    hive_h* h = impl->hive->handle();
    // An existing value keeps the name it has, in whatever case it was given.
    auto existing = FindValue(h, impl->node, name);
    if (!existing.ok()) return existing.error();
    std::string key = existing.value() != 0 ? ValueName(h, existing.value()) : std::string(name);
    hive_set_value v{key.data(), hive_t_REG_NONE, data.size(),
                     const_cast<char*>(reinterpret_cast<const char*>(data.data()))};
    SetTypeNumber(v.t, type);
    errno = 0;
    if (hivex_node_set_value(h, impl->node, &v, 0) != 0) return HivexError(errno, win_error::kRegistryCorrupt);
    impl->hive->dirty = true;
    return Error();
  });
}

Error DeleteRawValue(RegistryKey::Impl* impl, std::string_view name) {
  return ModifyKey(impl, kKeySetValue, [&]() -> Error {
    hive_h* h = impl->hive->handle();
    auto target = FindValue(h, impl->node, name);
    if (!target.ok()) return target.error();
    if (target.value() == 0) return WinError(win_error::kFileNotFound);
    // hivex cannot drop a single value: write the node's values without it.
    errno = 0;
    HivexPtr<hive_value_h> values(hivex_node_values(h, impl->node));
    if (!values) return HivexError(errno, win_error::kRegistryCorrupt);
    std::vector<RawValue> kept;
    for (hive_value_h* v = values.get(); *v != 0; ++v) {
      if (*v == target.value()) continue;
      auto raw = ReadValue(h, *v);
      if (!raw.ok()) return raw.error();
      kept.push_back(std::move(raw).value());
    }
    std::vector<hive_set_value> set;
    for (auto& k : kept) {
      set.push_back({k.name.data(), hive_t_REG_NONE, k.data.size(), k.data.data()});
      SetTypeNumber(set.back().t, k.type);
    }
    errno = 0;
    if (hivex_node_set_values(h, impl->node, set.size(), set.data(), 0) != 0)
      return HivexError(errno, win_error::kRegistryCorrupt);
    impl->hive->dirty = true;
    return Error();
  });
}

// Deletes `node` with everything below it, or only its subkeys and values.
// Keys go one at a time from the bottom up, so that hivex never walks more
// than one key.
Error DeleteNode(Hive& hive, hive_node_h node, bool only_contents) {
  hive_h* h = hive.handle();
  if (!only_contents && node == hivex_root(h)) return WinError(win_error::kAccessDenied);
  auto nodes = Subtree(h, node);
  if (!nodes.ok()) return nodes.error();
  MarkDeleted(hive, nodes.value(), only_contents ? node : 0);
  for (auto it = nodes.value().rbegin(); it != nodes.value().rend(); ++it) {
    if (*it == node && only_contents) continue;
    errno = 0;
    if (hivex_node_delete_child(h, *it) != 0) return HivexError(errno, win_error::kRegistryCorrupt);
    hive.dirty = true;
  }
  if (only_contents && hivex_node_nr_values(h, node) > 0) {
    errno = 0;
    if (hivex_node_set_values(h, node, 0, nullptr, 0) != 0) return HivexError(errno, win_error::kRegistryCorrupt);
    hive.dirty = true;
  }
  return Error();
}

}  // namespace

RegistryKey::Impl* RegistryKey::HandleTraits::InvalidValue() { return nullptr; }

void RegistryKey::HandleTraits::Free(Impl* impl) {
  std::lock_guard lock(State().mu);
  CloseImpl(impl);
}

Result<RegistryKey> RegistryKey::Open(RootKey root, std::string_view path, uint32_t access) {
  std::lock_guard lock(State().mu);
  auto impl = OpenImpl(root, path, access, false);
  if (!impl.ok()) return impl.error();
  return RegistryKey(impl.value());
}

Result<RegistryKey> RegistryKey::Create(RootKey root, std::string_view path, uint32_t access) {
  std::lock_guard lock(State().mu);
  auto impl = OpenImpl(root, path, access, true);
  if (!impl.ok()) return impl.error();
  return RegistryKey(impl.value());
}

Result<RegistryKey> RegistryKey::OpenSubKey(std::string_view path, uint32_t access) const {
  std::lock_guard lock(State().mu);
  auto sub = OpenSubImpl(impl(), path, access, false);
  if (!sub.ok()) return sub.error();
  return RegistryKey(sub.value());
}

Result<RegistryKey> RegistryKey::CreateSubKey(std::string_view path, uint32_t access) const {
  std::lock_guard lock(State().mu);
  auto sub = OpenSubImpl(impl(), path, access, true);
  if (!sub.ok()) return sub.error();
  return RegistryKey(sub.value());
}

Result<RegistryValue> RegistryKey::GetValue(std::string_view name) const {
  std::lock_guard lock(State().mu);
  if (auto err = Ready(impl(), kKeyQueryValue)) return err;
  hive_h* h = impl()->hive->handle();
  auto v = FindValue(h, impl()->node, name);
  if (!v.ok()) return v.error();
  if (v.value() == 0) return WinError(win_error::kFileNotFound);
  auto raw = ReadValue(h, v.value());
  if (!raw.ok()) return raw.error();
  RegistryValue out;
  out.type = static_cast<ValueType>(raw.value().type);
  out.data.assign(raw.value().data.begin(), raw.value().data.end());
  return out;
}

Error RegistryKey::SetValue(std::string_view name, const RegistryValue& value) {
  std::lock_guard lock(State().mu);
  return SetRaw(impl(), name, static_cast<uint32_t>(value.type), value.data);
}

Error RegistryKey::DeleteValue(std::string_view name) {
  std::lock_guard lock(State().mu);
  return DeleteRawValue(impl(), name);
}

Result<std::vector<std::string>> RegistryKey::SubKeyNames() const {
  std::lock_guard lock(State().mu);
  if (auto err = Ready(impl(), kKeyEnumerateSubKeys)) return err;
  hive_h* h = impl()->hive->handle();
  errno = 0;
  HivexPtr<hive_node_h> children(hivex_node_children(h, impl()->node));
  if (!children) return HivexError(errno, win_error::kRegistryCorrupt);
  std::vector<std::string> names;
  for (hive_node_h* c = children.get(); *c != 0; ++c) names.push_back(NodeName(h, *c).value_or(kUndecodableName));
  return names;
}

Result<std::vector<std::string>> RegistryKey::ValueNames() const {
  std::lock_guard lock(State().mu);
  if (auto err = Ready(impl(), kKeyQueryValue)) return err;
  hive_h* h = impl()->hive->handle();
  errno = 0;
  HivexPtr<hive_value_h> values(hivex_node_values(h, impl()->node));
  if (!values) return HivexError(errno, win_error::kRegistryCorrupt);
  std::vector<std::string> names;
  for (hive_value_h* v = values.get(); *v != 0; ++v) names.push_back(ValueName(h, *v));
  return names;
}

Error RegistryKey::DeleteSubKey(std::string_view name) {
  std::lock_guard lock(State().mu);
  auto parts = SplitKeyPath(name);
  if (parts.empty()) return WinError(win_error::kInvalidParameter);
  return ModifyKey(impl(), 0, [&]() -> Error {
    auto place = Walk(*impl()->hive, Place{impl()->node, impl()->path}, parts, false);
    if (!place.ok()) return place.error();
    // Windows refuses to delete a key that still has subkeys.
    if (hivex_node_nr_children(impl()->hive->handle(), place.value().node) > 0)
      return WinError(win_error::kAccessDenied);
    return DeleteNode(*impl()->hive, place.value().node, false);
  });
}

Error RegistryKey::DeleteTree(std::string_view path) {
  std::lock_guard lock(State().mu);
  auto parts = SplitKeyPath(path);
  return ModifyKey(impl(), 0, [&]() -> Error {
    auto place = Walk(*impl()->hive, Place{impl()->node, impl()->path}, parts, false);
    if (!place.ok()) return place.error();
    return DeleteNode(*impl()->hive, place.value().node, parts.empty());
  });
}

Error LoadHive(RootKey root, std::string_view subkey, std::string_view file, HiveLogReplay* replay) {
  if (root != RootKey::kLocalMachine || subkey.empty() || subkey.find('\\') != std::string_view::npos ||
      subkey.size() > kMaxKeyNameLength)
    return WinError(win_error::kInvalidParameter);
  Registry& reg = State();
  std::lock_guard lock(reg.mu);
  std::string name = FoldCase(subkey);
  if (IsLiveName(name) || reg.mounts.count(name) != 0) return WinError(win_error::kAlreadyExists);
  const std::string windows_path(file);
  auto host = posix::Machine::Get().HostPath(windows_path);
  if (!host.ok()) return host.error();
  // The kernel holds a loaded hive file exclusively, the running system's
  // own hives included; a file loaded here or by another process is locked.
  if (IsLiveHiveFile(host.value())) return WinError(win_error::kSharingViolation);
  auto opened = OpenFile(host.value(), windows_path, true, false);
  if (!opened.ok()) return opened.error();
  HiveLogReplay replayed;
  auto h = ReadHive(opened.value().fd.get(), windows_path, replayed);
  if (!h.ok()) return h.error();
  auto hive = std::make_shared<Hive>();
  hive->host_path = host.value();
  hive->windows_path = windows_path;
  hive->h = std::move(h).value();
  hive->version = opened.value().version;
  hive->lease = std::move(opened.value().fd);
  // A recovered hive reaches its file whole and clean at the unload.
  hive->dirty = replayed.entries > 0;
  if (replay != nullptr) *replay = std::move(replayed);
  reg.mounts[name] = std::move(hive);
  return Error();
}

Error UnloadHive(RootKey root, std::string_view subkey) {
  if (root != RootKey::kLocalMachine) return WinError(win_error::kInvalidParameter);
  Registry& reg = State();
  std::lock_guard lock(reg.mu);
  auto it = reg.mounts.find(FoldCase(subkey));
  if (it == reg.mounts.end()) return WinError(win_error::kInvalidParameter);
  Hive& hive = *it->second;
  if (!hive.keys.empty()) return WinError(win_error::kAccessDenied);
  // A hive that cannot be written stays mounted with its changes.
  if (hive.dirty) {
    if (auto err = WriteHive(hive, hive.lease.get())) return err;
  }
  reg.mounts.erase(it);
  return Error();
}

}  // namespace brivel::platform

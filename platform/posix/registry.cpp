// The registry of the emulated machine: HKEY_LOCAL_MACHINE\SYSTEM and
// \SOFTWARE are the running system's hive files, other names below it are
// hive files mounted by LoadHive. Hives are edited in memory through hivex
// and written back to their files under an exclusive flock: a live hive when
// a key that changed it is closed, a mounted one when it is unloaded.
#include "platform/registry.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/common/regf_values.h"
#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {


namespace {

constexpr uint32_t kDelete = 0x00010000;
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
    case ENOMEM: return Error::System(win_error::kNotEnoughMemory, "Not enough memory resources are available to process this command.");
    default: return WinError(fallback);
  }
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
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

// A hive file opened in memory, shared by the keys open on it.
struct Hive {
  std::string host_path;
  dev_t dev = 0;
  ino_t ino = 0;
  hive_h* h = nullptr;
  bool live = false;    // the running system's hive, not a mount
  bool system = false;  // has the CurrentControlSet link
  bool dirty = false;
  std::set<RegistryKey::Impl*> keys;

  Hive() = default;
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;
  ~Hive() {
    if (h != nullptr) hivex_close(h);
  }
  bool SameFile(const Hive& other) const { return dev == other.dev && ino == other.ino; }
};

// The mounts and the open live hives, like the kernel's table of hives.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Hive>> mounts;  // by upper-case name
  std::map<std::string, std::shared_ptr<Hive>> live;    // "SYSTEM", "SOFTWARE"
};

Registry& State() {
  static Registry registry;
  return registry;
}

// An fd on the hive file holding a flock; released when it goes.
class FileLock {
 public:
  static Result<FileLock> Acquire(const std::string& path, bool exclusive) {
    int fd = ::open(path.c_str(), exclusive ? (O_RDWR | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC));
    if (fd < 0) return HivexError(errno, win_error::kRegistryIoFailed);
    FileLock lock(fd);
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return HivexError(errno, win_error::kRegistryIoFailed);
    }
    return lock;
  }
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

Result<std::shared_ptr<Hive>> OpenHiveFile(const std::string& host_path) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return HivexError(errno, win_error::kBadDb);
  if (S_ISDIR(st.st_mode)) return WinError(win_error::kAccessDenied);
  auto lock = FileLock::Acquire(host_path, false);
  if (!lock.ok()) return lock.error();
  // Opened for writing so that hivex reads the file into memory instead of
  // mapping it: the file is rewritten while the hive stays open.
  errno = 0;
  hive_h* h = hivex_open(host_path.c_str(), HIVEX_OPEN_WRITE);
  if (h == nullptr) return HivexError(errno, win_error::kBadDb);
  auto hive = std::make_shared<Hive>();
  hive->h = h;
  hive->host_path = host_path;
  hive->dev = st.st_dev;
  hive->ino = st.st_ino;
  return hive;
}

Error Commit(Hive& hive) {
  auto lock = FileLock::Acquire(hive.host_path, true);
  if (!lock.ok()) return lock.error();
  errno = 0;
  if (hivex_commit(hive.h, hive.host_path.c_str(), 0) != 0) return HivexError(errno, win_error::kRegistryIoFailed);
  hive.dirty = false;
  return Error();
}

std::string LiveHiveFile(const std::string& name) {
  char drive = posix::Machine::Get().settings().system_drive;
  return std::string(1, drive) + ":\\Windows\\System32\\config\\" + name;
}

bool IsLiveHiveFile(const Hive& hive) {
  for (const char* name : {"SYSTEM", "SOFTWARE"}) {
    auto host = posix::Machine::Get().HostPath(LiveHiveFile(name));
    struct stat st;
    if (host.ok() && ::stat(host.value().c_str(), &st) == 0 && st.st_dev == hive.dev && st.st_ino == hive.ino)
      return true;
  }
  return false;
}

bool IsLiveName(std::string_view name) { return EqualsIgnoreCase(name, "SYSTEM") || EqualsIgnoreCase(name, "SOFTWARE"); }

// The running system's hive `name`, opened when no key holds it yet.
Result<std::shared_ptr<Hive>> LiveHive(Registry& reg, const std::string& name) {
  auto it = reg.live.find(name);
  if (it != reg.live.end()) return it->second;
  auto host = posix::Machine::Get().HostPath(LiveHiveFile(name));
  if (!host.ok()) return host.error();
  auto hive = OpenHiveFile(host.value());
  if (!hive.ok()) return hive.error();
  hive.value()->live = true;
  hive.value()->system = name == "SYSTEM";
  reg.live[name] = hive.value();
  return hive;
}

// The hive named by the first component of a path below HKEY_LOCAL_MACHINE.
Result<std::shared_ptr<Hive>> HiveByName(Registry& reg, RootKey root, std::string_view name) {
  if (root != RootKey::kLocalMachine) return WinError(win_error::kFileNotFound);
  std::string upper = Upper(name);
  if (IsLiveName(upper)) return LiveHive(reg, upper);
  auto it = reg.mounts.find(upper);
  if (it == reg.mounts.end()) return WinError(win_error::kFileNotFound);
  return it->second;
}

std::string NodeName(hive_h* h, hive_node_h node) {
  HivexPtr<char> name(hivex_node_name(h, node));
  return name ? std::string(name.get(), hivex_node_name_len(h, node)) : std::string();
}

// The key CurrentControlSet stands for: ControlSet%03d with Select\Current.
Result<hive_node_h> CurrentControlSet(const Hive& hive) {
  hive_node_h root = hivex_root(hive.h);
  hive_node_h select = hivex_node_get_child(hive.h, root, "Select");
  if (select == 0) return WinError(win_error::kFileNotFound);
  hive_value_h current = hivex_node_get_value(hive.h, select, "Current");
  if (current == 0) return WinError(win_error::kFileNotFound);
  hive_type type;
  size_t len = 0;
  HivexPtr<char> data(hivex_value_value(hive.h, current, &type, &len));
  if (!data) return WinError(win_error::kRegistryCorrupt);
  auto n = DecodeInteger(std::span(reinterpret_cast<const uint8_t*>(data.get()), len));
  if (!n.ok()) return n.error();
  char name[32];
  std::snprintf(name, sizeof(name), "ControlSet%03llu", static_cast<unsigned long long>(n.value()));
  hive_node_h set = hivex_node_get_child(hive.h, root, name);
  if (set == 0) return WinError(win_error::kFileNotFound);
  return set;
}

bool ValidKeyName(std::string_view name) { return !name.empty() && name.size() <= kMaxKeyNameLength; }

// Follows `parts` from `node`, creating the missing keys when `create`.
Result<hive_node_h> Walk(Hive& hive, hive_node_h node, const std::vector<std::string>& parts, bool create) {
  for (const auto& part : parts) {
    if (hive.system && node == hivex_root(hive.h) && EqualsIgnoreCase(part, "CurrentControlSet")) {
      auto set = CurrentControlSet(hive);
      if (!set.ok()) return set.error();
      node = set.value();
      continue;
    }
    errno = 0;
    hive_node_h child = hivex_node_get_child(hive.h, node, part.c_str());
    if (child == 0 && errno != 0) return HivexError(errno, win_error::kRegistryCorrupt);
    if (child == 0) {
      if (!create) return WinError(win_error::kFileNotFound);
      if (!ValidKeyName(part)) return WinError(win_error::kInvalidParameter);
      child = hivex_node_add_child(hive.h, node, part.c_str());
      if (child == 0) return HivexError(errno, win_error::kRegistryCorrupt);
      hive.dirty = true;
    }
    node = child;
  }
  return node;
}

void CollectSubtree(hive_h* h, hive_node_h node, std::set<hive_node_h>& out) {
  out.insert(node);
  HivexPtr<hive_node_h> children(hivex_node_children(h, node));
  if (!children) return;
  for (hive_node_h* c = children.get(); *c != 0; ++c) CollectSubtree(h, *c, out);
}

}  // namespace

struct RegistryKey::Impl {
  std::shared_ptr<Hive> hive;
  hive_node_h node = 0;
  uint32_t access = 0;
  bool deleted = false;

  Impl(std::shared_ptr<Hive> h, hive_node_h n, uint32_t a) : hive(std::move(h)), node(n), access(a) {
    hive->keys.insert(this);
  }
  ~Impl() { hive->keys.erase(this); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

namespace {

// Marks the open keys on `node` and below as deleted (operations on them
// fail with ERROR_KEY_DELETED, as on Windows).
void MarkDeleted(Hive& hive, hive_node_h node, bool include_node) {
  std::set<hive_node_h> gone;
  CollectSubtree(hive.h, node, gone);
  if (!include_node) gone.erase(node);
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

struct RawValue {
  std::string name;
  hive_type type;
  std::string data;
};

Result<RawValue> ReadValue(hive_h* h, hive_value_h v) {
  RawValue raw;
  HivexPtr<char> key(hivex_value_key(h, v));
  if (!key) return HivexError(errno, win_error::kRegistryCorrupt);
  raw.name.assign(key.get(), hivex_value_key_len(h, v));
  size_t len = 0;
  errno = 0;
  HivexPtr<char> data(hivex_value_value(h, v, &raw.type, &len));
  if (!data && errno != 0) return HivexError(errno, win_error::kRegistryCorrupt);
  if (data) raw.data.assign(data.get(), len);
  return raw;
}

// Closes a key; a live hive's changes go to its file now, and the hive is
// dropped with its last key.
void CloseImpl(RegistryKey::Impl* impl) {
  std::shared_ptr<Hive> hive = impl->hive;
  delete impl;
  if (!hive->live) return;
  if (hive->dirty) (void)Commit(*hive);
  if (hive->keys.empty()) {
    Registry& reg = State();
    for (auto it = reg.live.begin(); it != reg.live.end(); ++it) {
      if (it->second == hive) {
        reg.live.erase(it);
        break;
      }
    }
  }
}

Result<RegistryKey::Impl*> OpenImpl(RootKey root, std::string_view path, uint32_t access, bool create) {
  auto parts = SplitPath(path);
  if (parts.empty()) return WinError(win_error::kInvalidParameter);
  Registry& reg = State();
  auto hive = HiveByName(reg, root, parts.front());
  if (!hive.ok()) {
    bool not_found = hive.error().system_code() == win_error::kFileNotFound;
    // Keys directly below HKEY_LOCAL_MACHINE cannot be made; its hives can
    // only be mounted.
    if (create && not_found && (root != RootKey::kLocalMachine || !IsLiveName(parts.front())))
      return WinError(win_error::kAccessDenied);
    return hive.error();
  }
  // The key holds the hive while walking; closing it on failure drops a
  // live hive that nothing else holds.
  auto impl = std::make_unique<RegistryKey::Impl>(hive.value(), hivex_root(hive.value()->h), access);
  parts.erase(parts.begin());
  auto node = Walk(*hive.value(), impl->node, parts, create);
  if (!node.ok()) {
    CloseImpl(impl.release());
    return node.error();
  }
  impl->node = node.value();
  return impl.release();
}

Result<RegistryKey::Impl*> OpenSubImpl(const RegistryKey::Impl* impl, std::string_view path, uint32_t access,
                                       bool create) {
  if (auto err = Usable(impl, 0)) return err;
  auto node = Walk(*impl->hive, impl->node, SplitPath(path), false);
  if (!node.ok() && create && node.error().system_code() == win_error::kFileNotFound) {
    if (auto err = Usable(impl, kKeyCreateSubKey)) return err;
    node = Walk(*impl->hive, impl->node, SplitPath(path), true);
  }
  if (!node.ok()) return node.error();
  return new RegistryKey::Impl(impl->hive, node.value(), access);
}

Error SetRaw(RegistryKey::Impl* impl, std::string_view name, uint32_t type, const std::vector<uint8_t>& data) {
  if (auto err = Usable(impl, kKeySetValue)) return err;
  std::string key(name);
  hive_set_value v{key.data(), static_cast<hive_type>(type), data.size(),
                   const_cast<char*>(reinterpret_cast<const char*>(data.data()))};
  errno = 0;
  if (hivex_node_set_value(impl->hive->h, impl->node, &v, 0) != 0)
    return HivexError(errno, win_error::kRegistryCorrupt);
  impl->hive->dirty = true;
  return Error();
}

Error DeleteRawValue(RegistryKey::Impl* impl, std::string_view name) {
  if (auto err = Usable(impl, kKeySetValue)) return err;
  hive_h* h = impl->hive->h;
  std::string wanted(name);
  hive_value_h target = hivex_node_get_value(h, impl->node, wanted.c_str());
  if (target == 0) return WinError(win_error::kFileNotFound);
  // hivex cannot drop a single value: write the node's values without it.
  HivexPtr<hive_value_h> values(hivex_node_values(h, impl->node));
  if (!values) return HivexError(errno, win_error::kRegistryCorrupt);
  std::vector<RawValue> kept;
  for (hive_value_h* v = values.get(); *v != 0; ++v) {
    if (*v == target) continue;
    auto raw = ReadValue(h, *v);
    if (!raw.ok()) return raw.error();
    kept.push_back(std::move(raw).value());
  }
  std::vector<hive_set_value> set;
  for (auto& k : kept) set.push_back({k.name.data(), k.type, k.data.size(), k.data.data()});
  errno = 0;
  if (hivex_node_set_values(h, impl->node, set.size(), set.data(), 0) != 0)
    return HivexError(errno, win_error::kRegistryCorrupt);
  impl->hive->dirty = true;
  return Error();
}

Error DeleteNode(Hive& hive, hive_node_h node, bool only_contents) {
  hive_h* h = hive.h;
  if (only_contents) {
    MarkDeleted(hive, node, false);
    HivexPtr<hive_node_h> children(hivex_node_children(h, node));
    if (!children) return HivexError(errno, win_error::kRegistryCorrupt);
    std::vector<hive_node_h> list;
    for (hive_node_h* c = children.get(); *c != 0; ++c) list.push_back(*c);
    for (hive_node_h c : list) {
      if (hivex_node_delete_child(h, c) != 0) return HivexError(errno, win_error::kRegistryCorrupt);
      hive.dirty = true;
    }
    if (hivex_node_nr_values(h, node) > 0) {
      if (hivex_node_set_values(h, node, 0, nullptr, 0) != 0) return HivexError(errno, win_error::kRegistryCorrupt);
      hive.dirty = true;
    }
    return Error();
  }
  if (node == hivex_root(h)) return WinError(win_error::kAccessDenied);
  MarkDeleted(hive, node, true);
  if (hivex_node_delete_child(h, node) != 0) return HivexError(errno, win_error::kRegistryCorrupt);
  hive.dirty = true;
  return Error();
}

}  // namespace

RegistryKey::RegistryKey(Impl* impl) : impl_(impl) {}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() {
  if (impl_ == nullptr) return;
  std::lock_guard lock(State().mu);
  CloseImpl(impl_);
  impl_ = nullptr;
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
  auto impl = OpenSubImpl(impl_, path, access, false);
  if (!impl.ok()) return impl.error();
  return RegistryKey(impl.value());
}

Result<RegistryKey> RegistryKey::CreateSubKey(std::string_view path, uint32_t access) const {
  std::lock_guard lock(State().mu);
  auto impl = OpenSubImpl(impl_, path, access, true);
  if (!impl.ok()) return impl.error();
  return RegistryKey(impl.value());
}

Result<RegistryValue> RegistryKey::GetValue(std::string_view name) const {
  std::lock_guard lock(State().mu);
  if (auto err = Usable(impl_, kKeyQueryValue)) return err;
  std::string key(name);
  hive_value_h v = hivex_node_get_value(impl_->hive->h, impl_->node, key.c_str());
  if (v == 0) return WinError(win_error::kFileNotFound);
  auto raw = ReadValue(impl_->hive->h, v);
  if (!raw.ok()) return raw.error();
  RegistryValue out;
  out.type = static_cast<ValueType>(raw.value().type);
  out.data.assign(raw.value().data.begin(), raw.value().data.end());
  return out;
}

Error RegistryKey::SetValue(std::string_view name, const RegistryValue& value) {
  std::lock_guard lock(State().mu);
  return SetRaw(impl_, name, static_cast<uint32_t>(value.type), value.data);
}

Error RegistryKey::DeleteValue(std::string_view name) {
  std::lock_guard lock(State().mu);
  return DeleteRawValue(impl_, name);
}

Result<std::string> RegistryKey::GetString(std::string_view name) const {
  auto v = GetValue(name);
  if (!v.ok()) return v.error();
  if (v.value().type != ValueType::kSz && v.value().type != ValueType::kExpandSz)
    return WinError(win_error::kInvalidData);
  return DecodeSz(v.value().data);
}

Result<uint64_t> RegistryKey::GetInteger(std::string_view name) const {
  auto v = GetValue(name);
  if (!v.ok()) return v.error();
  size_t want = v.value().type == ValueType::kDword ? 4 : v.value().type == ValueType::kQword ? 8 : 0;
  if (want == 0 || v.value().data.size() != want) return WinError(win_error::kInvalidData);
  return DecodeInteger(v.value().data);
}

Result<std::vector<std::string>> RegistryKey::GetStrings(std::string_view name) const {
  auto v = GetValue(name);
  if (!v.ok()) return v.error();
  if (v.value().type != ValueType::kMultiSz) return WinError(win_error::kInvalidData);
  return DecodeMultiSz(v.value().data);
}

Error RegistryKey::SetString(std::string_view name, std::string_view value) {
  return SetValue(name, {ValueType::kSz, EncodeSz(value)});
}

Error RegistryKey::SetExpandString(std::string_view name, std::string_view value) {
  return SetValue(name, {ValueType::kExpandSz, EncodeSz(value)});
}

Error RegistryKey::SetStrings(std::string_view name, const std::vector<std::string>& values) {
  auto data = EncodeMultiSz(values);
  if (!data.ok()) return data.error();
  return SetValue(name, {ValueType::kMultiSz, std::move(data).value()});
}

Error RegistryKey::SetDword(std::string_view name, uint32_t value) {
  return SetValue(name, {ValueType::kDword, EncodeDword(value)});
}

Error RegistryKey::SetQword(std::string_view name, uint64_t value) {
  return SetValue(name, {ValueType::kQword, EncodeQword(value)});
}

Result<std::vector<std::string>> RegistryKey::SubKeyNames() const {
  std::lock_guard lock(State().mu);
  if (auto err = Usable(impl_, kKeyEnumerateSubKeys)) return err;
  hive_h* h = impl_->hive->h;
  HivexPtr<hive_node_h> children(hivex_node_children(h, impl_->node));
  if (!children) return HivexError(errno, win_error::kRegistryCorrupt);
  std::vector<std::string> names;
  for (hive_node_h* c = children.get(); *c != 0; ++c) names.push_back(NodeName(h, *c));
  return names;
}

Result<std::vector<std::string>> RegistryKey::ValueNames() const {
  std::lock_guard lock(State().mu);
  if (auto err = Usable(impl_, kKeyQueryValue)) return err;
  hive_h* h = impl_->hive->h;
  HivexPtr<hive_value_h> values(hivex_node_values(h, impl_->node));
  if (!values) return HivexError(errno, win_error::kRegistryCorrupt);
  std::vector<std::string> names;
  for (hive_value_h* v = values.get(); *v != 0; ++v) {
    HivexPtr<char> key(hivex_value_key(h, *v));
    names.emplace_back(key ? std::string(key.get(), hivex_value_key_len(h, *v)) : std::string());
  }
  return names;
}

Error RegistryKey::DeleteSubKey(std::string_view name) {
  std::lock_guard lock(State().mu);
  if (auto err = Usable(impl_, 0)) return err;
  auto parts = SplitPath(name);
  if (parts.empty()) return WinError(win_error::kInvalidParameter);
  auto node = Walk(*impl_->hive, impl_->node, parts, false);
  if (!node.ok()) return node.error();
  // Windows refuses to delete a key that still has subkeys.
  if (hivex_node_nr_children(impl_->hive->h, node.value()) > 0) return WinError(win_error::kAccessDenied);
  return DeleteNode(*impl_->hive, node.value(), false);
}

Error RegistryKey::DeleteTree(std::string_view path) {
  std::lock_guard lock(State().mu);
  if (auto err = Usable(impl_, 0)) return err;
  auto parts = SplitPath(path);
  auto node = Walk(*impl_->hive, impl_->node, parts, false);
  if (!node.ok()) return node.error();
  return DeleteNode(*impl_->hive, node.value(), parts.empty());
}

Error LoadHive(RootKey root, std::string_view subkey, std::string_view file) {
  if (root != RootKey::kLocalMachine || subkey.empty() || subkey.find('\\') != std::string_view::npos ||
      subkey.size() > kMaxKeyNameLength)
    return WinError(win_error::kInvalidParameter);
  Registry& reg = State();
  std::lock_guard lock(reg.mu);
  std::string name = Upper(subkey);
  if (IsLiveName(name) || reg.mounts.count(name) != 0) return WinError(win_error::kAlreadyExists);
  auto host = posix::Machine::Get().HostPath(file);
  if (!host.ok()) return host.error();
  auto hive = OpenHiveFile(host.value());
  if (!hive.ok()) return hive.error();
  // The kernel holds a loaded hive file open exclusively, the running
  // system's own hives included.
  for (const auto& [n, other] : reg.mounts) {
    if (other->SameFile(*hive.value())) return WinError(win_error::kSharingViolation);
  }
  if (IsLiveHiveFile(*hive.value())) return WinError(win_error::kSharingViolation);
  reg.mounts[name] = hive.value();
  return Error();
}

Error UnloadHive(RootKey root, std::string_view subkey) {
  if (root != RootKey::kLocalMachine) return WinError(win_error::kInvalidParameter);
  Registry& reg = State();
  std::lock_guard lock(reg.mu);
  auto it = reg.mounts.find(Upper(subkey));
  if (it == reg.mounts.end()) return WinError(win_error::kInvalidParameter);
  if (!it->second->keys.empty()) return WinError(win_error::kAccessDenied);
  std::shared_ptr<Hive> hive = it->second;
  reg.mounts.erase(it);
  // Unmounted even when writing fails: a hive that can never be written
  // would otherwise block its name for the rest of the process.
  return hive->dirty ? Commit(*hive) : Error();
}

}  // namespace brivel::platform

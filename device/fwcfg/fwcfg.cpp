#include "device/fwcfg/fwcfg.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/fwcfg/call_words.h"
#include "platform/dynamic_library.h"

namespace brivel::fwcfg {
namespace {

constexpr std::string_view kLibrary = "libfwcfg.dll";

// One function of the library, looked up at its first call by its plain
// name, then by the names a 32-bit stdcall export gets when its builder
// did not strip the decoration: "FwCfg_Read@12" (GNU), "_FwCfg_Read@12"
// (Microsoft). `arg_bytes` is the size of its arguments on the stack; the
// functions the agent never calls have no decorated names.
class LazyProc {
 public:
  explicit LazyProc(std::string_view name, std::optional<int> arg_bytes = std::nullopt)
      : name_(name), arg_bytes_(arg_bytes) {}
  // The address; null when the library has none of the names.
  void* Resolve(const platform::DynamicLibrary& lib) {
    if (!resolved_) {
      address_ = Find(lib);
      resolved_ = address_ != nullptr;
    }
    return address_;
  }

 private:
  void* Find(const platform::DynamicLibrary& lib) const {
    std::string plain(name_);
    auto sym = lib.Symbol(plain);
    if (sym.ok() || !arg_bytes_) return sym.ok() ? sym.value() : nullptr;
    const std::string decorated = plain + "@" + std::to_string(*arg_bytes_);
    for (const std::string& name : {decorated, "_" + decorated}) {
      sym = lib.Symbol(name);
      if (sym.ok()) return sym.value();
    }
    return nullptr;
  }

  std::string_view name_;
  std::optional<int> arg_bytes_;
  bool resolved_ = false;
  void* address_ = nullptr;
};

// The library object and its declared functions. The device is used from
// one thread at a time; the lock only keeps a misuse from corrupting it.
struct Module {
  std::mutex mu;
  std::optional<platform::DynamicLibrary> modFwcfgapi;
  std::optional<LazyProc> procFwcfgOpen, procFwcfgRead, procFwcfgWrite, procFwcfgClose;
};

Module& Mod() {
  static Module* m = new Module;  // never unloaded: its code may still be running
  return *m;
}

}  // namespace

intptr_t Init() {
  Module& m = Mod();
  std::lock_guard lock(m.mu);
  if (!m.modFwcfgapi) {
    auto lib = platform::DynamicLibrary::Load(kLibrary);
    if (!lib.ok()) return 1;
    m.modFwcfgapi.emplace(std::move(lib).value());
    m.procFwcfgOpen.emplace("FwCfg_Open", 0);
    m.procFwcfgRead.emplace("FwCfg_Read", 3 * 4);
    m.procFwcfgWrite.emplace("FwCfg_Write");
    m.procFwcfgClose.emplace("FwCfg_Close");
  }
  return 0;
}

intptr_t FwOpen() {
  Module& m = Mod();
  std::unique_lock lock(m.mu);
  if (!m.modFwcfgapi || !m.procFwcfgOpen) return 1;
  void* open = m.procFwcfgOpen->Resolve(*m.modFwcfgapi);
  lock.unlock();
  return open != nullptr ? CallWords(open) : 1;
}

std::pair<uint32_t, intptr_t> FwRead(std::span<char> buffer) {
  if (buffer.empty()) return {0, 1};
  Module& m = Mod();
  std::unique_lock lock(m.mu);
  if (!m.modFwcfgapi || !m.procFwcfgRead) return {0, 1};
  void* read = m.procFwcfgRead->Resolve(*m.modFwcfgapi);
  lock.unlock();
  if (read == nullptr) return {0, 1};
  uint32_t count = 0;
  intptr_t status = CallWords(read, reinterpret_cast<intptr_t>(buffer.data()),
                              static_cast<intptr_t>(buffer.size()), reinterpret_cast<intptr_t>(&count));
  return {count, status};
}

}  // namespace brivel::fwcfg

#include "device/fwcfg/fwcfg.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/dynamic_library.h"

namespace brivel::fwcfg {
namespace {

using OpenFn = intptr_t(BRIVEL_FWCFG_CALL*)();
using ReadFn = intptr_t(BRIVEL_FWCFG_CALL*)(intptr_t buffer, intptr_t size, intptr_t count);

constexpr std::string_view kLibrary = "libfwcfg.dll";

// One function of the library, looked up by name at its first call.
class LazyProc {
 public:
  explicit LazyProc(std::string_view name) : name_(name) {}
  // The address; null when the library lacks the name.
  void* Resolve(const platform::DynamicLibrary& lib) {
    if (!resolved_) {
      auto sym = lib.Symbol(name_);
      address_ = sym.ok() ? sym.value() : nullptr;
      resolved_ = sym.ok();
    }
    return address_;
  }

 private:
  std::string_view name_;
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
    m.procFwcfgOpen.emplace("FwCfg_Open");
    m.procFwcfgRead.emplace("FwCfg_Read");
    m.procFwcfgWrite.emplace("FwCfg_Write");
    m.procFwcfgClose.emplace("FwCfg_Close");
  }
  return 0;
}

intptr_t FwOpen() {
  Module& m = Mod();
  std::unique_lock lock(m.mu);
  if (!m.modFwcfgapi || !m.procFwcfgOpen) return 1;
  auto open = reinterpret_cast<OpenFn>(m.procFwcfgOpen->Resolve(*m.modFwcfgapi));
  lock.unlock();
  return open != nullptr ? open() : 1;
}

std::pair<uint32_t, intptr_t> FwRead(std::span<char> buffer) {
  if (buffer.empty()) return {0, 1};
  Module& m = Mod();
  std::unique_lock lock(m.mu);
  if (!m.modFwcfgapi || !m.procFwcfgRead) return {0, 1};
  auto read = reinterpret_cast<ReadFn>(m.procFwcfgRead->Resolve(*m.modFwcfgapi));
  lock.unlock();
  if (read == nullptr) return {0, 1};
  uint32_t count = 0;
  intptr_t status = read(reinterpret_cast<intptr_t>(buffer.data()), static_cast<intptr_t>(buffer.size()),
                         reinterpret_cast<intptr_t>(&count));
  return {count, status};
}

}  // namespace brivel::fwcfg

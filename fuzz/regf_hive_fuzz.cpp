// Hive files handed to the registry layer (offline SYSTEM and SOFTWARE of a
// guest disk, mounted with LoadHive): the input is the file. A damaged hive
// must give an error, never a crash; what mounts is walked whole, read,
// changed and unmounted, which writes it back.
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_machine.h"
#include "platform/registry.h"

using namespace brivel;
using platform::RegistryKey;
using platform::RootKey;

namespace {

// A hive whose changes cannot be written stays mounted; the next input
// then mounts under another name.
int gMount = 0;
std::string Mount() { return "FUZZ" + std::to_string(gMount); }
constexpr char kHiveWindowsPath[] = "C:\\fuzz\\HIVE";

// Bounded, because a damaged hive may hold very many or looping keys.
void Walk(const RegistryKey& key, int depth, int& budget) {
  if (depth > 16 || --budget < 0) return;
  if (auto names = key.ValueNames(); names.ok()) {
    for (const auto& name : names.value()) {
      Discard(key.GetValue(name));
      Discard(key.GetString(name));
      Discard(key.GetInteger(name));
      Discard(key.GetStrings(name));
    }
  }
  auto subkeys = key.SubKeyNames();
  if (!subkeys.ok()) return;
  for (const auto& name : subkeys.value()) {
    auto sub = key.OpenSubKey(name, platform::kKeyRead);
    if (sub.ok()) Walk(sub.value(), depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(fuzz::ScratchMachineRoot() + "/drives/c/fuzz/HIVE", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
  }
  if (platform::LoadHive(RootKey::kLocalMachine, Mount(), kHiveWindowsPath)) return 0;
  {
    auto root = RegistryKey::Open(RootKey::kLocalMachine, Mount(), platform::kKeyAllAccess);
    if (root.ok()) {
      int budget = 2000;
      Walk(root.value(), 0, budget);
      Discard(root.value().SetString("brivel", "fuzz"));
      if (auto sub = root.value().CreateSubKey("brivel\\fuzz", platform::kKeyAllAccess); sub.ok())
        Discard(sub.value().SetDword("n", 1));
      Discard(root.value().DeleteTree("brivel"));
    }
  }
  if (platform::UnloadHive(RootKey::kLocalMachine, Mount())) ++gMount;
  return 0;
}

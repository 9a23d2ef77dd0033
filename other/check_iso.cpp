/*
 * Reads the ISO-mode switch and picks the system-disk letter by it, keeping each answer in a
 * static from its first use on.
 */
#include "other/check_iso.h"

#include <cctype>
#include <string>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace brivel::other {

bool IsIsoMode() {
  static const bool value = isIsoMode();
  return value;
}

char SystemDisk() {
  static const char value = findGuestOsSystemDisk(IsIsoMode());
  return value;
}

bool isIsoMode() {
  auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, "SYSTEM", platform::kKeyQueryValue);
  if (!key.ok()) return false;
  auto v = key.value().GetInteger("isoMode");
  // A key or value that cannot be read counts as not ISO mode, as 0 does.
  return v.ok() && v.value() != 0;
}

char findGuestOsSystemDisk(bool iso_mode) {
  auto sysdir = platform::SystemDirectory();
  if (!sysdir.ok() || sysdir.value().empty()) return 'c';
  char own = static_cast<char>(std::tolower(static_cast<unsigned char>(sysdir.value()[0])));
  if (!iso_mode) return own;
  for (char l = 'a'; l <= 'y'; ++l) {
    // The running system's own drive could pass the same test: with own 'c' and a guest on d:, the
    // result is 'd'.
    if (l == own) continue;
    std::string d(1, l);
    if (platform::IsDirectory(d + ":\\windows") && platform::IsDirectory(d + ":\\windows\\system32") &&
        platform::IsDirectory(d + ":\\Program Files"))
      return l;
  }
  return 'c';
}

}  // namespace brivel::other

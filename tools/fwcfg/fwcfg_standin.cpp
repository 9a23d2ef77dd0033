// A stand-in for the vendor's libfwcfg.dll: the device of an emulated
// machine. The document is the host file named by the machine setting
// "fwcfgDocument" (relative to the machine directory, $BRIVEL_MACHINE),
// delivered with one terminating NUL byte that the count includes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#if defined(FWCFG_NAMES_FROM_DEF)
// Exported under the names a .def file gives, and no others.
#define FWCFG_EXPORT extern "C"
#else
#define FWCFG_EXPORT extern "C" __declspec(dllexport)
#endif
#else
#define FWCFG_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#if defined(_WIN32) && defined(__i386__)
#define FWCFG_CALL __stdcall
#else
#define FWCFG_CALL
#endif

namespace {

bool IsAbsolute(const std::string& p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

// The process environment itself: on Windows the C library keeps a copy
// of its own that a change made by the caller does not reach.
std::string MachineDirectory() {
#if defined(_WIN32)
  char value[4096];
  DWORD n = GetEnvironmentVariableA("BRIVEL_MACHINE", value, sizeof(value));
  return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
#else
  const char* value = std::getenv("BRIVEL_MACHINE");
  return value != nullptr ? value : "";
#endif
}

// The host path of the document; nothing when the machine has none.
std::optional<std::string> DocumentPath() {
  const std::string root = MachineDirectory();
  if (root.empty()) return std::nullopt;
  std::ifstream in(root + "/machine.json");
  if (!in) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("fwcfgDocument") || !j["fwcfgDocument"].is_string()) return std::nullopt;
  std::string path = j["fwcfgDocument"].get<std::string>();
  return IsAbsolute(path) ? path : root + "/" + path;
}

std::optional<std::string> Document() {
  auto path = DocumentPath();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str() + std::string(1, '\0');
}

}  // namespace

FWCFG_EXPORT intptr_t FWCFG_CALL FwCfg_Open() { return Document() ? 0 : 1; }

// Status 0 with the count of bytes delivered; a buffer too small for the
// whole document gives status 1 and a count of 0, as does a missing one.
FWCFG_EXPORT intptr_t FWCFG_CALL FwCfg_Read(intptr_t buffer, intptr_t size, intptr_t count) {
  if (count == 0) return 1;
  auto* n = reinterpret_cast<uint32_t*>(count);
  *n = 0;
  auto doc = Document();
  if (!doc || buffer == 0 || size < 0 || doc->size() > static_cast<uint64_t>(size)) return 1;
  std::memcpy(reinterpret_cast<void*>(buffer), doc->data(), doc->size());
  *n = static_cast<uint32_t>(doc->size());
  return 0;
}

// The agent never writes to the device nor closes it; present because the
// vendor's library exports them.
FWCFG_EXPORT intptr_t FWCFG_CALL FwCfg_Write(intptr_t, intptr_t) { return 1; }
FWCFG_EXPORT intptr_t FWCFG_CALL FwCfg_Close() { return 0; }

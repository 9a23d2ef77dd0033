// The runtime configuration: what the agent knows about the guest it
// configures. Written once by LoadConfig, read by everyone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::config {

struct RuntimeConfig {
  bool IsIsoMode = false;
  uint8_t GuestSystemDisk = 0;  // character code of the lower-case letter
  std::string Arch;             // "x86" or "amd64"
  std::string DriverDir;        // "Wnet", "Wlh", "win7", "win8", "win10"
  std::string Version;          // release tag, e.g. "2019", "win7"
  std::string HyperVisorVendorId;
  std::string ProductName;
  bool SupportStandard = false;

  // "{IsIsoMode: true; systemdisk: c; HyperVisorVendorId:KVMKVMKVM}"
  std::string String() const;
};

// The process's configuration; empty until LoadConfig.
extern RuntimeConfig globalCfg;

// Fills globalCfg. Returns the guest detection's error; in ISO mode it is
// logged here, and the call ends with its code (see main/entry.cpp).
Error LoadConfig();

// Decodes ConfigCache.json: keys without regard to case, unknown keys
// ignored, missing keys left at their zero value. Fails naming the file on
// bad JSON, a document that is not an object or a value of the wrong type.
Result<RuntimeConfig> DecodeConfigCache(std::string_view text);

// Whether the IsoInit stage has run in this ISO environment, and marking it.
bool IsStageISOInitCalled();
Error SetStageISOInitCalled();

}  // namespace brivel::config

/*
 * Derives release tag, driver directory, support flag and architecture from registry text by
 * substring tests alone, keeping no state.
 */
#include "config/guest_os.h"

namespace brivel::config {
namespace {

struct VersionRule {
  const char* contains;
  const char* version;
  const char* driver_dir;
  bool support;
};

// First match wins; the order matters ("2008 R2" before "2008", "7" before
// "2012" and so on). Tests are case-sensitive substrings.
constexpr VersionRule kVersionRules[] = {
    {"2003", "2003", "Wnet", false}, {"2008 R2", "win7", "win7", false},
    {"2008", "2008", "Wlh", false},  {"7", "win7", "win7", false},
    {"8", "win8", "win8", false},    {"2012", "2012", "win8", false},
    {"10", "win10", "win10", false}, {"11", "win11", "win10", false},
    {"2022", "2022", "win10", true}, {"2016", "2016", "win10", true},
    {"2019", "2019", "win10", true},
};

}  // namespace

ReleaseInfo ClassifyProduct(std::string_view product_name) {
  // "Windows Server 2008 R2" stops at the second rule; if "8" came earlier, it would be taken for
  // win8.
  for (const auto& rule : kVersionRules) {
    if (product_name.find(rule.contains) != std::string_view::npos)
      return {rule.version, rule.driver_dir, rule.support};
  }
  // An empty or unmatched name gets the 2019 tag and drivers, but without the support flag of the
  // 2019 rule.
  return {"2019", "win10", false};
}

std::string ArchOf(std::string_view build_lab_ex, bool has_syswow64) {
  // Text that is present decides alone: "17763.1.amd64fre" gives amd64, and text without amd64
  // gives x86 whatever has_syswow64 says.
  if (!build_lab_ex.empty()) return build_lab_ex.find("amd64") != std::string_view::npos ? "amd64" : "x86";
  return has_syswow64 ? "amd64" : "x86";
}

}  // namespace brivel::config

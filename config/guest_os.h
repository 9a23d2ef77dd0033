// Pure rules that turn the guest's registry values into its release.
#pragma once

#include <string>
#include <string_view>

namespace brivel::config {

struct ReleaseInfo {
  std::string version;
  std::string driver_dir;
  bool support = false;
};

// The release of a product name: the first rule of the table that matches.
ReleaseInfo ClassifyProduct(std::string_view product_name);

// "amd64" or "x86" from BuildLabEx, or from the presence of SysWOW64 when
// BuildLabEx is empty.
std::string ArchOf(std::string_view build_lab_ex, bool has_syswow64);

}  // namespace brivel::config

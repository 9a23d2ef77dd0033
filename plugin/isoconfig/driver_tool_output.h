// What the driver tools print, read back: the driver packages of a DISM
// listing and the signer chain of a signtool verification.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::plugin {

// One third-party driver package of an image.
struct DriverPackage {
  std::string published_name;  // the name in the image's store ("oem3.inf")
  std::string original_name;   // the INF's name in its own package ("zornvme.inf")

  bool operator==(const DriverPackage&) const = default;
};

// The packages of a "dism /image:... /get-drivers" listing in listed order.
// A package is a run of non-blank lines whose "label : value" lines carry
// two values ending in ".inf": the published name, then the original name.
// Labels are not read, so a localised listing parses alike. Fails with
// "get-drivers returns invalid output" when no package is found or a run
// holds one or more than two such values, and with the CheckForm error
// naming `plugin` when such a value is not a plain INF name.
Result<std::vector<DriverPackage>> ParseDriverListing(std::string_view plugin, std::string_view output);

// The published names of the packages whose original name equals one of
// `original_names` ignoring case, in listed order; duplicates all kept.
std::vector<std::string> PublishedNamesOf(const std::vector<DriverPackage>& packages,
                                          const std::vector<std::string>& original_names);

// Whether a certificate of the chains in "signtool verify /v" output is
// issued to a subject containing `maker`, ignoring case. Nothing else of
// the output counts, so a file path or catalog name holding the word does
// not make a file the maker's. False for empty or unsigned output.
bool SignedBy(std::string_view output, std::string_view maker);

}  // namespace brivel::plugin

// Every JSON document the agent reads (plugin lists, METASERVER, the
// configuration cache, customized_config, fw_cfg password records, driver
// update requests) goes through one bounded parser, so a hostile document
// meets the same limits whichever reader it reaches.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace brivel::utils {

// Keeps the document's member order: of two keys that match without regard
// to case, the later one wins, as the agent's readers always had it.
using JsonDocument = nlohmann::ordered_json;

// The agent's own formats nest at most 4 deep (a list: object, "plugins"
// array, record, "params" array). Four times that leaves room for whatever an
// ignored key holds, while every walk of the value (copy and destruction
// recurse) stays far from the end of a 1 MB stack.
inline constexpr size_t kJsonMaxDepth = 16;

// Members of one object. The document keeps members in order, so each new
// member is compared with those before it: without a bound, a 10 MiB object
// costs hours.
inline constexpr size_t kJsonMaxMembers = 1024;

enum class DuplicateKeys {
  kLastWins,  // the later value replaces the earlier one
  kRefused,   // a repeated key (without regard to case) fails the document
};

// Parses `text` as one JSON document with nothing but blanks after it. A
// text that is not JSON, nests deeper than kJsonMaxDepth, holds an object of
// more than kJsonMaxMembers members or a number no double holds, or repeats
// a key when `duplicates` refuses that, fails before any value is built past
// the fault, with `prefix` followed by what is wrong and where
// ("syntax error at byte 12"). The text never quotes the document's values:
// a list or record can hold a password.
Result<JsonDocument> DecodeJsonDocument(std::string_view text, std::string_view prefix,
                                        DuplicateKeys duplicates = DuplicateKeys::kLastWins);

// Whether two keys are equal without regard to the case of ASCII letters,
// as every reader matches keys.
bool SameKey(std::string_view key, std::string_view want);

}  // namespace brivel::utils

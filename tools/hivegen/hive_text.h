// Registry hive contents and their readable text form (see README.md): the
// format fixtures are written in, and what hivedump prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::hivegen {

// Value types as Windows numbers them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

struct HiveValue {
  std::string name;  // empty: the key's default value
  uint32_t type = 0;
  std::vector<uint8_t> data;  // as stored in the hive
};

struct HiveKey {
  std::string path;  // below the hive's root, components joined by '\'; "" is the root
  std::vector<HiveValue> values;
};

// Keys in order; a key's parents need not be listed.
using HiveTree = std::vector<HiveKey>;

// Parses hive text. A key listed twice is one key; a value set twice keeps
// the last data. Errors name the line: "line 3: expected '='".
Result<HiveTree> ParseHiveText(std::string_view text);

// Prints keys and values in the canonical text form; ParseHiveText of the
// result gives the same tree (the root is printed only when it has values).
std::string FormatHiveText(const HiveTree& tree);

// Case-insensitive comparison of key paths and value names, as Windows does.
bool SameName(std::string_view a, std::string_view b);

}  // namespace brivel::hivegen

// Checked value forms: the only road by which a value from outside (a
// command's arguments, metadata, fw_cfg, list records) reaches a command
// line, a script, a path or an XML file. Each caller names the form of each
// value; nothing is quoted or escaped by hand, because a value that passes
// its form carries nothing an interpreter would act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace brivel::utils {

enum class ValueForm {
  kIpv4Address,       // dotted quad of four decimal numbers 0-255
  kMask,              // same form as an address
  kGateway,           // same form as an address
  kDnsServer,         // same form as an address
  kRouteDestination,  // same form as an address
  kPrefixLength,      // decimal number 0-32
  kMac,               // six ":"-separated pairs of hexadecimal digits
  kHostName,          // letters, digits, hyphens and dots (an IPv4 address fits)
  kComputerName,      // a Windows computer name: 1-15 letters, digits and
                      // hyphens, not digits only
  kHostList,          // host names separated by ","; empty entries allowed
  kHostWithPort,      // host name, optionally ":" and a decimal port 1-65535
  kDriveLetter,       // one letter a-z, either case
  kInfName,           // a driver package file name: name characters, ".inf"
  kFolderName,        // one path component of name characters
  kTimeZoneName,      // a Windows time-zone id ("W. Europe Standard Time")
  kVersion,           // decimal numbers separated by dots ("2.1.0.7")
  kPackagePath,       // absolute path: "L:" and components of name characters, "\\" or "/" between
  kBuildNumber,       // a decimal number with an optional fraction ("20800", "20800.0")
  kWord,              // letters, digits, "_" and "-" ("upgrade", "virtio")
  // A local account name as Windows allows it: 1-20 characters, none of
  // " / \ [ ] : ; | = , + * ? < > or control characters, not only dots and
  // blanks. It may hold & % $ ' and the like, so it is only for a single
  // process argument that no interpreter reads (net user).
  kAccountName,
};

// The form's name as error texts show it ("IPv4 address", "MAC address").
std::string_view FormName(ValueForm form);

// Whether `value` has the form. No form takes a value that starts with "-"
// or "/" (nor a server list an entry that does): a tool would read it as one
// of its options. Cannot fail.
bool HasForm(ValueForm form, std::string_view value);

// Success when `value` has the form; otherwise the error
// "<plugin> invalid <form name>: <value>" with the value made printable
// (control bytes as \xNN, cut after 64 characters), so a hostile value can
// neither forge a log line nor flood it.
Error CheckForm(std::string_view plugin, ValueForm form, std::string_view value);

// CheckForm of params[index] for each (index, form) in order; the first
// refusal. Every index must lie inside `params`.
Error CheckForms(std::string_view plugin, const std::vector<std::string>& params,
                 std::span<const std::pair<size_t, ValueForm>> forms);

// The drive letter given as a character code (as the runtime configuration
// keeps it) as one-letter text, or the CheckForm error naming `plugin`.
Result<std::string> CheckedDriveLetter(std::string_view plugin, uint8_t letter);

// `value` as it may appear in an error or log record: control bytes and
// backslashes escaped, at most `max_chars` characters followed by "...".
std::string PrintableValue(std::string_view value, size_t max_chars = 64);

// `text` as XML character data or attribute text: & < > " ' as entities.
// Bytes XML cannot carry at all (control characters other than tab, CR and
// LF) make it fail with error 13 (invalid data).
Result<std::string> EscapeXmlText(std::string_view text);

}  // namespace brivel::utils

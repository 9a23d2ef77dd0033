/*
 * Turns the text printed by two command-line tools into facts a caller can act on. Both parsers
 * cut the output into lines and trim blanks, so carriage returns and indentation do not matter.
 * The listing parser groups INF values into packages at blank lines, and PublishedNamesOf then
 * maps original names to published ones. The signature check reads subject lines only. No state is
 * kept between calls.
 */
#include "plugin/isoconfig/driver_tool_output.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

using platform::EqualsIgnoreCase;

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char x, char y) { return platform::AsciiLower(x) == platform::AsciiLower(y); }) != text.end();
}

// Cuts blanks and line ends from both sides: "  oem3.inf\r" keeps positions 2 to 9, eight
// characters.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The views point into `text`, which must outlive them; a final newline adds no empty last line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The value of a "label : value" line; a localised listing may use the
// full-width colon.
std::string_view ValueOf(std::string_view line) {
  // The ASCII colon wins; the full-width one takes three bytes in UTF-8, hence the width of 3.
  size_t colon = line.find(':');
  size_t width = 1;
  if (colon == std::string_view::npos) {
    colon = line.find("\xEF\xBC\x9A");
    width = 3;
  }
  if (colon == std::string_view::npos) return {};
  return Trim(line.substr(colon + width));
}

bool EndsWithInf(std::string_view value) {
  return value.size() >= 4 && EqualsIgnoreCase(value.substr(value.size() - 4), ".inf");
}

Error InvalidListing() { return Error::Text("get-drivers returns invalid output"); }

}  // namespace

Result<std::vector<DriverPackage>> ParseDriverListing(std::string_view plugin, std::string_view output) {
  std::vector<DriverPackage> packages;
  std::vector<std::string> values;  // INF values of the current run of lines
  // Closes a run: no INF values, as in a banner, adds nothing; exactly two become a package; one
  // or three give an error.
  auto end_run = [&]() -> Error {
    if (values.empty()) return Error();
    if (values.size() != 2) return InvalidListing();
    packages.push_back(DriverPackage{values[0], values[1]});
    values.clear();
    return Error();
  };
  for (std::string_view line : Lines(output)) {
    if (Trim(line).empty()) {
      if (Error err = end_run()) return err;
      continue;
    }
    std::string_view value = ValueOf(line);
    if (!EndsWithInf(value)) continue;
    if (Error err = utils::CheckForm(plugin, utils::ValueForm::kInfName, value)) return err;
    values.emplace_back(value);
  }
  // The last package may not be followed by a blank line, so its run is closed here.
  if (Error err = end_run()) return err;
  if (packages.empty()) return InvalidListing();
  return packages;
}

std::vector<std::string> PublishedNamesOf(const std::vector<DriverPackage>& packages,
                                          const std::vector<std::string>& original_names) {
  std::vector<std::string> out;
  for (const auto& p : packages) {
    bool wanted = std::any_of(original_names.begin(), original_names.end(),
                              [&](const std::string& name) { return EqualsIgnoreCase(p.original_name, name); });
    if (wanted) out.push_back(p.published_name);
  }
  return out;
}

bool SignedBy(std::string_view output, std::string_view maker) {
  constexpr std::string_view kIssuedTo = "issued to:";
  for (std::string_view line : Lines(output)) {
    std::string_view t = Trim(line);
    // A line "Issued by: ..." fails this prefix test, so an issuer's name alone does not count.
    if (t.size() < kIssuedTo.size() || !EqualsIgnoreCase(t.substr(0, kIssuedTo.size()), kIssuedTo)) continue;
    if (ContainsIgnoreCase(t.substr(kIssuedTo.size()), maker)) return true;
  }
  return false;
}

}  // namespace brivel::plugin

#include "utils/json_document.h"

#include <set>
#include <string>
#include <vector>

#include "utils/value_form.h"

namespace brivel::utils {
namespace {

using Json = JsonDocument;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Builds the value as the library's own reader does, event by event, and
// stops the parse at the first limit the document passes: nothing deeper
// than the limit is ever built, and the parser itself keeps no recursion.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json& root, DuplicateKeys duplicates)
      : dom_(root, /*allow_exceptions=*/false), duplicates_(duplicates) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& text) { return dom_.number_float(v, text); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t size) {
    if (!Enter()) return false;
    objects_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(string_t& k) {
    Object& object = objects_.back();
    if (++object.members > kJsonMaxMembers)
      return Refuse("an object of more than " + std::to_string(kJsonMaxMembers) + " members");
    if (duplicates_ == DuplicateKeys::kRefused && !object.keys.insert(LowerAscii(k)).second)
      return Refuse("duplicate key \"" + PrintableValue(k, 32) + "\"");
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    objects_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return Enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  // The parser's own message quotes what it last read; only the place is
  // kept. Its error 406 is a number no double holds.
  template <class Exception>
  bool parse_error(std::size_t byte, const std::string& /*last_read*/, const Exception& e) {
    return Refuse(std::string(e.id == 406 ? "a number out of range" : "syntax error") + " at byte " +
                  std::to_string(byte));
  }

  const std::string& fault() const { return fault_; }

 private:
  struct Object {
    size_t members = 0;
    std::set<std::string> keys;  // lower-cased; kept only when duplicates are refused
  };

  bool Enter() {
    if (++depth_ > kJsonMaxDepth) return Refuse("nesting deeper than " + std::to_string(kJsonMaxDepth));
    return true;
  }
  bool Refuse(std::string fault) {
    fault_ = std::move(fault);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  DuplicateKeys duplicates_;
  size_t depth_ = 0;
  std::vector<Object> objects_;
  std::string fault_;
};

}  // namespace

Result<JsonDocument> DecodeJsonDocument(std::string_view text, std::string_view prefix, DuplicateKeys duplicates) {
  Json root;
  BoundedBuilder builder(root, duplicates);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder);
  } catch (const Json::exception&) {
    // The builder is told of every fault; this is only so that nothing the
    // library might still throw leaves the agent's code.
    parsed = false;
  }
  if (!parsed) return Error::Text(std::string(prefix) + (builder.fault().empty() ? "syntax error" : builder.fault()));
  return root;
}

bool SameKey(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (LowerAscii(key[i]) != LowerAscii(want[i])) return false;
  return true;
}

}  // namespace brivel::utils

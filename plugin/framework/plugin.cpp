/*
 * Turns plugin records and list files into JSON text and back, and checks a record against what
 * its plugin kind demands. Decoding runs from the parser through the record decoder to one helper
 * per value type; each helper writes into a caller's variable that already holds its default, and
 * the first error ends the whole decode. Encoding builds a JSON tree record by record and prints
 * it in one place. The parameter check works on the decoded record alone and touches no file.
 */
#include "plugin/framework/plugin.h"

#include "platform/win_errors.h"
#include "utils/json_document.h"

namespace brivel::plugin {
namespace {

using Json = utils::JsonDocument;
using utils::SameKey;

Error TypeError(const Json& value, std::string_view field, std::string_view want) {
  return Error::Text("json: cannot unmarshal " + std::string(value.type_name()) + " into field " +
                     std::string(field) + " of type " + std::string(want));
}

Result<Json> Parse(std::string_view text) { return utils::DecodeJsonDocument(text, "json: "); }

// null leaves a value as it is, as for every field below.
Error DecodeInt32(const Json& v, std::string_view field, int32_t& out) {
  if (v.is_null()) return {};
  // The JSON library counts an unsigned number as an integer too, and parses a number without a
  // minus sign as unsigned. So -1 is handled here and 5 in the branch below. A value out of range,
  // such as 2147483648, or a fraction falls through to the type error instead of being cut.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) {
      out = static_cast<int32_t>(n);
      return {};
    }
  } else if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(INT32_MAX)) {
      out = static_cast<int32_t>(n);
      return {};
    }
  }
  return TypeError(v, field, "int32");
}

Error DecodeString(const Json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, field, "string");
  out = v.get<std::string>();
  return {};
}

Error DecodeParams(const Json& v, ParamList& out) {
  if (v.is_null()) {
    // Unlike the other fields, null here clears what an earlier spelling of the same key may have
    // set.
    out.reset();
    return {};
  }
  if (!v.is_array()) return TypeError(v, "params", "[]string");
  // Elements start as empty text, so ["a", null] gives "a" and "". Filling a local list leaves
  // `out` untouched when an element is refused.
  std::vector<std::string> params(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    if (Error err = DecodeString(v[i], "params", params[i])) return err;
  out = std::move(params);
  return {};
}

Error DecodeRecord(const Json& v, Plugin& out) {
  // A null element of a plugin array therefore becomes a record of defaults; it is not dropped.
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, "plugin", "object");
  for (const auto& [key, value] : v.items()) {
    Error err;
    if (SameKey(key, "mustSucceed")) err = DecodeInt32(value, "mustSucceed", out.MustSucceed);
    else if (SameKey(key, "needReboot")) err = DecodeInt32(value, "needReboot", out.NeedReboot);
    else if (SameKey(key, "name")) err = DecodeString(value, "name", out.Name);
    else if (SameKey(key, "stage")) err = DecodeString(value, "stage", out.Stage);
    else if (SameKey(key, "frequency")) err = DecodeString(value, "frequency", out.Frequency);
    else if (SameKey(key, "params")) err = DecodeParams(value, out.Params);
    // Fields decoded before the error stay set in `out`, so callers must discard the record on
    // failure.
    if (err) return err;
  }
  return {};
}

Json ToJson(const Plugin& p) {
  Json j = Json::object();
  j["mustSucceed"] = p.MustSucceed;
  j["needReboot"] = p.NeedReboot;
  j["name"] = p.Name;
  j["stage"] = p.Stage;
  j["frequency"] = p.Frequency;
  j["params"] = p.Params ? Json(*p.Params) : Json(nullptr);
  return j;
}

std::string Dump(const Json& j) {
  // Invalid UTF-8 in a parameter becomes U+FFFD rather than failing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// "PRE" and "Main" give "PRE_Main"; an empty namespace gives "IsoInit" without a leading
// underscore.
std::string ListFileName(std::string_view name_space, std::string_view stage) {
  if (name_space.empty()) return std::string(stage);
  return std::string(name_space) + "_" + std::string(stage);
}

std::string Plugin::GetPlugJson() const { return Dump(ToJson(*this)); }

Result<Plugin> DecodePlugin(std::string_view json) {
  auto parsed = Parse(json);
  if (!parsed.ok()) return parsed.error();
  Plugin p;
  if (Error err = DecodeRecord(parsed.value(), p)) return err;
  return p;
}

namespace {

Json ListJson(const std::vector<Plugin>& plugins) {
  Json list = Json::array();
  for (const auto& p : plugins) list.push_back(ToJson(p));
  Json j = Json::object();
  j["plugins"] = plugins.empty() ? Json(nullptr) : std::move(list);
  return j;
}

}  // namespace

std::string EncodePluginList(const std::vector<Plugin>& plugins) { return Dump(ListJson(plugins)); }

Result<std::vector<Plugin>> DecodePluginList(std::string_view json) {
  auto parsed = Parse(json);
  if (!parsed.ok()) return parsed.error();
  const Json& doc = parsed.value();
  std::vector<Plugin> plugins;
  if (doc.is_null()) return plugins;
  if (!doc.is_object()) return TypeError(doc, "PluginList", "object");
  for (const auto& [key, value] : doc.items()) {
    if (!SameKey(key, "plugins")) continue;
    if (value.is_null()) {
      plugins.clear();
      continue;
    }
    if (!value.is_array()) return TypeError(value, "plugins", "[]Plugin");
    std::vector<Plugin> list(value.size());
    for (size_t i = 0; i < value.size(); ++i)
      if (Error err = DecodeRecord(value[i], list[i])) return err;
    // Keys differing only in case both match; the one visited last replaces the list, nothing is
    // merged.
    plugins = std::move(list);
  }
  return plugins;
}

std::string EncodeFiledList(const FiledList& list) {
  Json j = ListJson(list.plugins);
  if (!list.filed.empty()) j["filed"] = list.filed;
  return Dump(j);
}

Result<FiledList> DecodeFiledList(std::string_view json) {
  // Checks the syntax and the plugin records first; the text is then parsed again just for the
  // "filed" key.
  auto plugins = DecodePluginList(json);
  if (!plugins.ok()) return plugins.error();
  FiledList list{std::move(plugins.value()), {}};
  auto parsed = Parse(json);
  if (!parsed.ok() || !parsed.value().is_object()) return list;  // {} or null: nothing filed
  const Json& doc = parsed.value();
  for (const auto& [key, value] : doc.items()) {
    if (!SameKey(key, "filed")) continue;
    if (value.is_null()) {
      list.filed.clear();
      continue;
    }
    if (!value.is_array()) return TypeError(value, "filed", "[]string");
    std::vector<std::string> filed;
    for (const auto& item : value) {
      // Null is refused here, whereas in a parameter list it becomes empty text.
      if (!item.is_string()) return TypeError(item, "filed", "string");
      filed.push_back(item.get<std::string>());
    }
    list.filed = std::move(filed);
  }
  return list;
}

Error PluginBase::CheckParams() const {
  const std::string name(kind_.name);
  // A wrong stage gives a plain text error, while too few parameters give the invalid parameter
  // code.
  if (record_.Stage != kind_.rule.stage)
    return Error::Text(name + " must run in " + std::string(kind_.rule.label));
  // An absent list counts as zero parameters. Only the minimum is enforced: with min_params 2, one
  // parameter is refused and three pass.
  size_t count = record_.Params ? record_.Params->size() : 0;
  if (count < kind_.min_params) {
    std::string joined;
    if (record_.Params) {
      for (size_t i = 0; i < record_.Params->size(); ++i) {
        if (i > 0) joined += ' ';
        joined += (*record_.Params)[i];
      }
    }
    return ParameterRefusal(name + " invalid parameter:" + joined);
  }
  return {};
}

Error ParameterRefusal(std::string message) {
  return Error::System(win_error::kInvalidParameter, std::move(message));
}

// Only the message survives; the code `err` carried is replaced.
Error AsParameterRefusal(const Error& err) { return err ? ParameterRefusal(err.message()) : err; }

}  // namespace brivel::plugin

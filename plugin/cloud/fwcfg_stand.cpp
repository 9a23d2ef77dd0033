#include "plugin/cloud/fwcfg_stand.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <tuple>

#include "device/fwcfg/fwcfg.h"
#include "log/brivellog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "plugin/cloud/account_password.h"
#include "plugin/framework/plugin_list.h"
#include "utils/aes.h"
#include "utils/base64.h"
#include "utils/execute_script.h"
#include "utils/json_document.h"
#include "utils/utf8.h"

namespace brivel::plugin {
namespace {

constexpr size_t kFirstBuffer = 1 << 20;   // 1 MiB
constexpr size_t kSecondBuffer = 10 << 20;  // 10 MiB
constexpr char kNoBytes[] = "no bytes read from fwcfg or the bytes read from fwcfg exceed 10M";
constexpr char kBootcmdCategory[] = "run_bootcmd_error";
constexpr char kUuidFile[] = "PWD_UUID";
// Far above any uuid; a larger file is not the agent's record.
constexpr size_t kMaxUuidBytes = 4096;
constexpr char kWho[] = "fwcfg";

// The document's raw size is bounded by the read buffer. An alias repeats a
// node without repeating its bytes, so aliases are refused: the document
// read is then never larger than the bytes delivered. The node count bounds
// the memory of the nodes themselves (each costs far more than its bytes),
// and with it the number of boot commands; the depth bounds the reader's
// recursion. The document needs 2 levels (mapping, "bootcmd" list).
constexpr int kYamlMaxDepth = 16;
constexpr size_t kYamlMaxNodes = 4096;
constexpr const char* kReadKeys[] = {"password", "bootcmd"};

void Report(const char* category, const Error& err) {
  log::Errorf("BRIVEL_REPORT_ERROR:%s: %s", category, err.message().c_str());
}

// One read of the device into a buffer of `size`; the document with its
// terminator, or nothing when it did not fit or is absent.
std::optional<std::string> ReadOnce(size_t size, uint32_t* count, intptr_t* status) {
  // Not zeroed: only the count the library reports is read, and zeroing a
  // megabyte cost every boot its pages.
  std::unique_ptr<char[]> buffer(new char[size]);
  std::tie(*count, *status) = fwcfg::FwRead(std::span<char>(buffer.get(), size));
  if (*status != 0 || *count == 0 || *count > size) return std::nullopt;
  return std::string(buffer.get(), *count);
}

// Follows the document's events before any node is built and throws the
// YAML error at the first alias, the first node past kYamlMaxNodes or the
// first collection past kYamlMaxDepth, so the parse stops there.
class BoundedEvents : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { Count(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    throw YAML::ParserException(mark, "aliases are refused");
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string&) override {
    Count(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Open(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Open(mark);
  }
  void OnMapEnd() override { --depth_; }

 private:
  void Count(const YAML::Mark& mark) {
    if (++nodes_ > kYamlMaxNodes)
      throw YAML::ParserException(mark, "more than " + std::to_string(kYamlMaxNodes) + " nodes");
  }
  void Open(const YAML::Mark& mark) {
    Count(mark);
    if (++depth_ > kYamlMaxDepth)
      throw YAML::ParserException(mark, "nesting deeper than " + std::to_string(kYamlMaxDepth));
  }

  size_t nodes_ = 0;
  int depth_ = 0;
};

// yaml-cpp keeps the first of two equal keys and the JSON reader the last;
// a document that names a key the agent reads twice is refused instead.
void RefuseRepeatedKeys(const YAML::Node& doc) {
  if (!doc.IsMap()) return;
  for (const char* want : kReadKeys) {
    bool seen = false;
    for (const auto& member : doc) {
      if (!member.first.IsScalar() || member.first.Scalar() != want) continue;
      if (seen) throw YAML::ParserException(member.first.Mark(), std::string("duplicate key \"") + want + "\"");
      seen = true;
    }
  }
}

// The document's first YAML document, within the bounds above. Throws the
// YAML error.
YAML::Node LoadBounded(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  BoundedEvents events;
  parser.HandleNextDocument(events);
  YAML::Node doc = YAML::Load(text);
  RefuseRepeatedKeys(doc);
  return doc;
}

// The text of the top-level key "password"; empty when absent or null.
// Throws the YAML error of a document that is not a mapping or of a value
// that is not a scalar.
std::string PasswordOf(const YAML::Node& doc) {
  if (doc.IsNull()) return "";
  if (!doc.IsMap()) throw YAML::Exception(YAML::Mark::null_mark(), "the document is not a mapping");
  YAML::Node v = doc["password"];
  if (!v || v.IsNull()) return "";
  return v.as<std::string>();
}

// The "bootcmd" list; a value that is not a list of texts leaves it empty.
std::vector<std::string> BootcmdOf(const YAML::Node& doc) {
  try {
    if (!doc.IsMap()) return {};
    YAML::Node v = doc["bootcmd"];
    if (!v || v.IsNull()) return {};
    return v.as<std::vector<std::string>>();
  } catch (const YAML::Exception&) {
    return {};
  }
}

// Makes the program directory the working directory while it lives and
// restores the one before on every way out.
class InProgramDirectory {
 public:
  InProgramDirectory() {
    auto before = platform::CurrentDirectory();
    if (before.ok()) before_ = before.value();
    else log::Errorf("GetCurrentDirectory failed, err:%s", before.error().message().c_str());
    const std::string& dir = utils::CurrentDir();
    if (Error err = platform::SetCurrentDirectory(dir))
      log::Errorf("SetCurrentDirectory %s failed, err:%s", dir.c_str(), err.message().c_str());
  }
  ~InProgramDirectory() {
    if (before_.empty()) return;
    if (Error err = platform::SetCurrentDirectory(before_))
      log::Errorf("SetCurrentDirectory %s failed, err:%s", before_.c_str(), err.message().c_str());
  }
  InProgramDirectory(const InProgramDirectory&) = delete;
  InProgramDirectory& operator=(const InProgramDirectory&) = delete;

 private:
  std::string before_;
};

// The uuid of the password record applied last; empty when none was.
Result<std::string> LastPasswordUuid(const std::string& path) {
  if (!platform::Exists(path)) return std::string();
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  if (text.value().size() > kMaxUuidBytes)
    return Error::Text("more than " + std::to_string(kMaxUuidBytes) + " bytes");
  return text;
}

}  // namespace

Result<PasswordInfo> DecodePasswordInfo(std::string_view text) {
  // Two values for one member would leave which one counts to the reader.
  auto parsed = utils::DecodeJsonDocument(text, "invalid password record: ", utils::DuplicateKeys::kRefused);
  if (!parsed.ok()) return parsed.error();
  const utils::JsonDocument& j = parsed.value();
  if (!j.is_object()) return Error::Text("invalid password record: not a JSON object");
  PasswordInfo info;
  for (const auto& [key, value] : j.items()) {
    std::string* field = utils::SameKey(key, "uuid")       ? &info.UUID
                         : utils::SameKey(key, "user")     ? &info.Username
                         : utils::SameKey(key, "password") ? &info.Password
                                                           : nullptr;
    if (field == nullptr || value.is_null()) continue;
    if (!value.is_string()) return Error::Text("invalid password record: \"" + key + "\" is not a string");
    *field = value.get<std::string>();
  }
  return info;
}

Result<FwcfgConfig> ReadFromFwcfg() {
  if (fwcfg::Init() != 0) {
    log::Info("fwcfg dll load fail");
    return Error::Text("fwcfg dll load fail");
  }
  if (fwcfg::FwOpen() != 0) return Error::Text("fwcfg open fail");

  uint32_t count = 0;
  intptr_t status = 0;
  auto bytes = ReadOnce(kFirstBuffer, &count, &status);
  if (!bytes) {
    log::Infof("Read from fwcfg fail ret [%lld] byteReturn [%u]. retry 10M buf size", static_cast<long long>(status),
               count);
    bytes = ReadOnce(kSecondBuffer, &count, &status);
    if (!bytes) {
      log::Info(std::string(kNoBytes) + " ");
      return Error::Text(kNoBytes);
    }
  }
  return ParseFwcfgDocument(bytes->substr(0, bytes->size() - 1));  // without the terminator
}

Result<FwcfgConfig> ParseFwcfgDocument(const std::string& text) {
  FwcfgConfig config;
  // The reader would turn each stray byte into U+FFFD, three bytes for one;
  // the record is JSON text and the commands Base64, so such a document was
  // damaged on its way and nothing of it is applied.
  if (!utils::IsUtf8(text)) {
    log::Errorf("yaml unmarshal password failed, document of %llu bytes, err:not UTF-8",
                static_cast<unsigned long long>(text.size()));
    return Error::Text("yaml: the document is not UTF-8");
  }
  try {
    YAML::Node doc = LoadBounded(text);
    config.Password = PasswordOf(doc);
    config.Bootcmd = BootcmdOf(doc);
  } catch (const YAML::Exception& e) {
    // The document holds the password record: its size, never its text.
    log::Errorf("yaml unmarshal password failed, document of %llu bytes, err:%s",
                static_cast<unsigned long long>(text.size()), e.what());
    return Error::Text(std::string("yaml: ") + e.what());
  }
  return config;
}

void changePwd(const std::string& Password) {
  const std::string path = ProgramPath(kUuidFile);
  if (Password.empty()) return;
  auto info = DecodePasswordInfo(Password);
  if (!info.ok()) {
    log::Errorf("Unmarshal error:%s", info.error().message().c_str());
    return;
  }
  auto crypted = utils::DecodeBase64(info.value().Password);
  if (!crypted.ok()) {
    Report(kPasswordCategory, crypted.error());
    return;
  }
  auto decrypted = utils::AesDecrypt(crypted.value(), AesKey());
  if (!decrypted.ok()) {
    log::Errorf("AesDecrypt error:%s", decrypted.error().message().c_str());
    Report(kPasswordCategory, decrypted.error());
    return;
  }
  platform::SecretText clear(std::move(decrypted.value()));
  platform::WipeText(decrypted.value());  // a short text leaves its bytes behind

  // Unreadable is not absent: setting the password again would undo one
  // the user changed since.
  auto last = LastPasswordUuid(path);
  if (!last.ok()) {
    log::Errorf("%s cannot be read (%s): the password is not set again", path.c_str(),
                last.error().message().c_str());
    return;
  }
  if (info.value().UUID == last.value()) {
    log::Info("no need to set password.");
  } else {
    log::Info("set password.");
    // A refused record (an empty password, a control character, an account
    // name out of form) changes nothing and, like a failed change, is not
    // tried again for the same uuid.
    Error err = CheckAccount(kWho, info.value().Username, clear.get());
    if (!err) err = SetAccountPassword(info.value().Username, clear.get());
    if (err) Report(kPasswordCategory, err);
    else log::Infof("password of account %s set", info.value().Username.c_str());
  }
  if (Error err = platform::ReplaceFile(path, info.value().UUID))
    log::Errorf("WriteFile %s error:%s", path.c_str(), err.message().c_str());
}

void RunBootcmd(const std::vector<std::string>& bootcmd) {
  InProgramDirectory here;
  for (size_t i = 0; i < bootcmd.size(); ++i) {
    auto command = utils::DecodeBase64(bootcmd[i]);
    if (!command.ok()) {
      Report(kBootcmdCategory, command.error());
      return;
    }
    utils::CommandResult r = utils::ExecuteScript(true, command.value());
    const auto n = static_cast<unsigned long long>(i);
    if (r.error)
      log::Infof("ExecuteScript fail %llu cmdScript %s output %s error %s", n, command.value().c_str(),
                 r.std_out.c_str(), r.std_err.c_str());
    else
      log::Infof("ExecuteScript success %llu output %s", n, r.std_out.c_str());
  }
}

void DoStand() {
  auto config = ReadFromFwcfg();
  if (!config.ok()) return;
  changePwd(config.value().Password);
  RunBootcmd(config.value().Bootcmd);
}

}  // namespace brivel::plugin

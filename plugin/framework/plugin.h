// Plugin records, the plugin interface and the names the framework shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::plugin {

// Stage names, compared exactly.
inline constexpr std::string_view kStageIsoInit = "IsoInit";
inline constexpr std::string_view kStageIsoConfig = "IsoConfig";
inline constexpr std::string_view kStageMain = "Main";

// Frequency names, compared exactly.
inline constexpr std::string_view kFrequencyFirstStart = "Frequency_FirstStart";
inline constexpr std::string_view kFrequencyPerStart = "Frequency_PerStart";

// List namespaces and the files of the program and instance directories.
inline constexpr std::string_view kNamespacePre = "PRE";
inline constexpr std::string_view kNamespaceGshell = "GSHELL";
inline constexpr std::string_view kNamespacePost = "POST";
inline constexpr std::string_view kNamespaceCustomized = "CUSTOMIZED";
inline constexpr std::string_view kPerStartList = "PERSTART_Main";
inline constexpr std::string_view kFailedPluginList = "FAILED_PLUGIN";
inline constexpr std::string_view kTestConfigList = "test_config";
inline constexpr std::string_view kCustomizedConfigFile = "customized_config";
inline constexpr std::string_view kTaggedSuffix = "_del";

// The file name of a list: namespace + "_" + stage, or the stage alone.
std::string ListFileName(std::string_view name_space, std::string_view stage);

// The parameter list of a record; nullopt is an absent list (JSON null),
// which is not the same record as an empty one.
using ParamList = std::optional<std::vector<std::string>>;

// One plugin record, as list files hold it.
struct Plugin {
  int32_t MustSucceed = 0;
  int32_t NeedReboot = 0;
  std::string Name;
  std::string Stage;
  std::string Frequency;
  ParamList Params;

  bool CannotFail() const { return MustSucceed == 1; }
  bool RebootRequired() const { return NeedReboot == 1; }
  const std::string& GetFrequency() const { return Frequency; }
  const std::string& GetName() const { return Name; }
  const std::string& GetStage() const { return Stage; }
  // The compact JSON object with the six keys in record order.
  std::string GetPlugJson() const;

  bool operator==(const Plugin&) const = default;
};

// Decodes one JSON object into a record: keys match without regard to case,
// unknown keys are ignored, missing ones keep their zero value. Fails with a
// text error on bad JSON or a value of the wrong type.
Result<Plugin> DecodePlugin(std::string_view json);

// The content of a list file, {"plugins":[...]}; an empty list is written
// with "plugins" null. Decoding accepts {} and a null or empty array, and
// fails on bad JSON or any value of the wrong type.
std::string EncodePluginList(const std::vector<Plugin>& plugins);
Result<std::vector<Plugin>> DecodePluginList(std::string_view json);

// A list that also names what was filed into it (the per-start list):
// {"plugins":[...],"filed":["PRE_Main_del:<digest>"]}, "filed" left out when
// empty. List readers ignore the key; decoding it fails on a value that is
// not an array of strings.
struct FiledList {
  std::vector<Plugin> plugins;
  std::vector<std::string> filed;
};
std::string EncodeFiledList(const FiledList& list);
Result<FiledList> DecodeFiledList(std::string_view json);

// The plugin interface, implemented by one class per plugin name.
class IPlugin {
 public:
  virtual ~IPlugin() = default;
  virtual bool CannotFail() const = 0;
  // Success means the plugin may run. The framework calls it before every
  // Execute and runs nothing when it fails.
  virtual Error CheckParams() const = 0;
  // The check of the parameter values' forms, which needs nothing of the
  // machine; called after CheckParams succeeded. Execute applies it first,
  // and a queue call before it queues the record, so a value the plugin
  // would refuse at first boot is refused where an orchestrator sees it.
  virtual Error CheckValues() const = 0;
  // Called only after CheckParams succeeded: the framework checks, Execute
  // does not check again, and may rely on the stage and parameter count the
  // check ensured. Success means the plugin did its work.
  virtual Error Execute() = 0;
  virtual std::string GetFrequency() const = 0;
  virtual std::string GetName() const = 0;
  // Empty text when the record cannot be encoded.
  virtual std::string GetPlugJson() const = 0;
  virtual std::string GetStage() const = 0;
  virtual bool RebootRequired() const = 0;
  // What an offline plugin answers its ISO-mode call with once it succeeded
  // ("success ..."); empty for the others. Read after Execute.
  virtual std::string ResultLine() const = 0;
};

// A refusal of a record's parameters: error 87 (invalid parameter) with
// `message`, so the call that passed them answers 87 and no retry repeats it.
Error ParameterRefusal(std::string message);
// `err` as such a refusal, its message kept; success stays success.
Error AsParameterRefusal(const Error& err);

// The stage a plugin type runs in and the label its stage error shows.
struct StageRule {
  std::string_view stage;
  std::string_view label;
};
inline constexpr StageRule kRuleIsoInit{kStageIsoInit, "Stage_ISO_INIT"};
inline constexpr StageRule kRuleIsoConfig{kStageIsoConfig, "Stage_ISO_CONFIG"};
inline constexpr StageRule kRuleIsoDriver{kStageIsoConfig, "Stage_ISO"};
inline constexpr StageRule kRuleMain{kStageMain, "Main"};

// What the parameter check of a plugin type needs to know.
struct PluginKind {
  std::string_view name;
  StageRule rule;
  size_t min_params = 0;  // 0: the stage is checked only
};

// The common part of every plugin type: the embedded record and the
// parameter check every plugin follows.
class PluginBase : public IPlugin {
 public:
  PluginBase(const PluginKind& kind, Plugin record) : kind_(kind), record_(std::move(record)) {}

  bool CannotFail() const final { return record_.CannotFail(); }
  // Stage first ("<name> must run in <label>"), then the parameter count
  // ("<name> invalid parameter:<params joined by blanks>").
  Error CheckParams() const override;
  // No values to check unless the plugin says otherwise.
  Error CheckValues() const override { return {}; }
  std::string GetFrequency() const final { return record_.GetFrequency(); }
  std::string GetName() const final { return record_.GetName(); }
  std::string GetPlugJson() const final { return record_.GetPlugJson(); }
  std::string GetStage() const final { return record_.GetStage(); }
  bool RebootRequired() const final { return record_.RebootRequired(); }
  std::string ResultLine() const final { return result_line_; }

  const Plugin& record() const { return record_; }
  const PluginKind& kind() const { return kind_; }

 protected:
  // Withdraws the reboot request of the record, for a plugin that found its
  // work already done; the framework reads it after Execute.
  void WithdrawRebootRequest() { record_.NeedReboot = 0; }
  void SetResultLine(std::string line) { result_line_ = std::move(line); }

 private:
  const PluginKind& kind_;
  Plugin record_;
  std::string result_line_;
};

}  // namespace brivel::plugin

// An emulated machine for in-process tests of the plugin framework: the
// agent's program directory on c, a controlled instance identity, and
// plugins whose Execute journals its call and succeeds or fails on demand.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "plugin/cloud/instance_identity.h"
#include "plugin/framework/plugin.h"
#include "plugin/framework/plugin_factory.h"
#include "plugin/framework/plugin_list.h"
#include "tests/support/paths.h"
#include "tests/support/test_machine.h"
#include "utils/execute_script.h"

namespace brivel::plugin {

class PluginMachine {
 public:
  PluginMachine() {
    machine_.settings()["agentPath"] = testing::kAgentExe;
    machine_.WriteFile(testing::kAgentExe, "");
    machine_.Activate();
    config::globalCfg.GuestSystemDisk = 'c';
    SetExecuteHookForTesting([this](const IPlugin& p) {
      executed_.push_back(p.GetName());
      auto it = failing_.find(p.GetName());
      return it == failing_.end() ? Error() : it->second;
    });
    SetInstanceIdentityProviderForTesting([this]() -> Result<InstanceIdentity> {
      if (!identity_error_.empty()) return Error::Text(identity_error_);
      return InstanceIdentity{instance_id_, "127.0.0.2"};
    });
  }
  PluginMachine(const PluginMachine&) = delete;
  PluginMachine& operator=(const PluginMachine&) = delete;

  testing::TestMachine& machine() { return machine_; }

  // Windows path of a file of the program directory, as the agent names it.
  std::string Prog(const std::string& name) const { return ProgramPath(name); }
  std::string Instance(const std::string& name) const {
    return Prog("INSTANCE_" + instance_id_ + (name.empty() ? "" : "\\" + name));
  }
  void Write(const std::string& windows_path, const std::string& text) { machine_.WriteFile(windows_path, text); }
  std::string Read(const std::string& windows_path) const { return machine_.ReadFile(windows_path); }
  bool Exists(const std::string& windows_path) const { return machine_.Exists(windows_path); }
  void WriteList(const std::string& windows_path, const std::vector<Plugin>& records) {
    Write(windows_path, EncodePluginList(records));
  }
  std::vector<Plugin> ReadList(const std::string& windows_path) const {
    auto list = DecodePluginList(Read(windows_path));
    EXPECT_TRUE(list.ok()) << windows_path << ": " << list.error().message();
    return list.ok() ? list.value() : std::vector<Plugin>{};
  }

  // Plugins named here fail their Execute with the given text.
  void Fail(const std::string& name, const std::string& text = "failed on purpose") {
    Answer(name, Error::Text(text));
  }
  // Plugins named here refuse their value, as a failed value form does.
  void Refuse(const std::string& name) { Answer(name, Error::System(87, name + " invalid value: x")); }
  void Succeed(const std::string& name) { failing_.erase(name); }
  const std::vector<std::string>& executed() const { return executed_; }

  void SetInstanceId(const std::string& id) { instance_id_ = id; }
  void FailIdentity(const std::string& text) { identity_error_ = text; }

 private:
  void Answer(const std::string& name, Error error) {
    Error& stored = failing_[name] = std::move(error);
    Discard(stored);  // a plugin that never runs leaves it unseen
  }

  testing::TestMachine machine_;
  std::vector<std::string> executed_;
  std::map<std::string, Error> failing_;
  std::string instance_id_ = "i-abc123";
  std::string identity_error_;
};

// A record of the table with the given flags.
inline Plugin Record(const std::string& name, const std::string& stage, ParamList params = std::nullopt,
                     int32_t must_succeed = 0, int32_t need_reboot = 0,
                     const std::string& frequency = std::string(kFrequencyFirstStart)) {
  Plugin p;
  p.MustSucceed = must_succeed;
  p.NeedReboot = need_reboot;
  p.Name = name;
  p.Stage = stage;
  p.Frequency = frequency;
  p.Params = std::move(params);
  return p;
}

inline std::vector<std::string> Names(const std::vector<Plugin>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.Name);
  return names;
}

}  // namespace brivel::plugin

/*
 * Runs the plugins of a test list file found on the system disk, but only in a build whose
 * DevelopMode is "test"; a failure is logged and not returned.
 */
#include "main/run_test.h"

#include <string>

#include "config/paths.h"
#include "log/brivellog.h"
#include "main/version.h"
#include "other/check_iso.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "plugin/framework/plugin_list.h"

namespace brivel::app {

void RunTest() {
  // The std::string makes this compare the text; two bare pointers would compare addresses.
  if (std::string(DevelopMode) != "test") return;
  log::Info("brivel is running in test_mode");
  std::string path = (platform::WinPath(config::DataDirOn(other::SystemDisk())) / plugin::kTestConfigList).str();
  if (!platform::IsFile(path)) return;
  log::Info("test_config found!");
  // Every plugin of the file runs, whatever its stage.
  if (auto err = plugin::ExecutePlugins(path, "", "")) {
    log::Error("test_config execute failed " + err.message());
  } else {
    log::Info("test_config execute OK");
  }
}

}  // namespace brivel::app

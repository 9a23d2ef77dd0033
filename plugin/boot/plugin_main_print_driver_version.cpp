/*
 * Leaves the work to printVirtioVersion and succeeds whatever that call finds.
 */
#include "plugin/boot/plugin_main_print_driver_version.h"

#include "plugin/isoconfig/plugin_isoconfig_install_driver.h"

namespace brivel::plugin {

Error Plugin_Main_PrintDriverVersion::Execute() {
  printVirtioVersion();
  return {};
}

}  // namespace brivel::plugin

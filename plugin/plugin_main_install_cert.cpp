/*
 * Adds no certificate; Execute() only gives back NotAvailable().
 */
#include "plugin/plugin_main_install_cert.h"

namespace brivel::plugin {

Error Plugin_Main_InstallCert::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin

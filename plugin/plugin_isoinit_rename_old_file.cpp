/*
 * Moves no scripts; Execute() returns the NotAvailable() error at once.
 */
#include "plugin/plugin_isoinit_rename_old_file.h"

namespace brivel::plugin {

Error Plugin_IsoInit_RenameOldFile::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin

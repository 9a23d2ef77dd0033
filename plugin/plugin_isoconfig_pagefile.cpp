/*
 * Execute() leaves page file settings alone and returns NotAvailable().
 */
#include "plugin/plugin_isoconfig_pagefile.h"

namespace brivel::plugin {

Error Plugin_IsoConfig_Pagefile::Execute() { return NotAvailable(); }

}  // namespace brivel::plugin

#include "plugin/isoconfig/plugin_isoconfig_pagefile.h"

#include "config/config.h"
#include "utils/reg.h"
#include "utils/value_form.h"

namespace brivel::plugin {
namespace {

// The key is closed on return, before the unmount.
Error SetSystemManaged(const platform::RegistryKey& ctlset) {
  auto memory = ctlset.OpenSubKey("Control\\Session Manager\\Memory Management", utils::kFullAccess);
  if (!memory.ok()) return memory.error();
  // "?:" lets Windows choose the drive and size: a system-managed page file.
  return memory.value().SetStrings("PagingFiles", {"?:\\pagefile.sys"});
}

}  // namespace

Error Plugin_IsoConfig_Pagefile::Execute() {
  auto disk = utils::CheckedDriveLetter(kKind.name, config::globalCfg.GuestSystemDisk);
  if (!disk.ok()) return disk.error();
  auto ctlset = utils::GuestControlSet::Open(disk.value()[0]);
  if (!ctlset.ok()) return ctlset.error();
  return ctlset.value().Finish(SetSystemManaged(ctlset.value().key()));
}

}  // namespace brivel::plugin

/*
 * Builds a PowerShell script that drives diskpart and runs it once. Two builders cover the two
 * guest families; both start with the Invoke-Diskpart function, treat the plain disks next and end
 * with the shared dynamic-disk step. Each loop sets $DiskNumber before its diskpart calls, which
 * all select their disk through it.
 */
#include "plugin/boot/plugin_main_config_disk.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "config/config.h"
#include "plugin/boot/network_script.h"

namespace brivel::plugin {
namespace {

// Pipes the commands to diskpart one per line, then reports them joined by
// blanks with diskpart's exit code.
constexpr char kDiskpartFunction[] =
    "function Invoke-Diskpart([string[]]$commands) { $input = $commands -join ' '; $commands | diskpart.exe; "
    "Write-Output \"cmd:$input result:$LASTEXITCODE\" }";

// `Invoke-Diskpart @("select disk $DiskNumber", <commands>)`.
std::string Diskpart(std::initializer_list<std::string_view> commands) {
  // The double quotes let PowerShell fill in $DiskNumber when the call runs, so a command must not
  // contain a double quote itself. {"import"} gives Invoke-Diskpart @("select disk $DiskNumber",
  // "import").
  std::string call = "Invoke-Diskpart @(\"select disk $DiskNumber\"";
  for (std::string_view c : commands) call += ", \"" + std::string(c) + "\"";
  return call + ")";
}

// Dynamic disks: all of them online first, then each one imported.
std::string DynamicDisks(std::string_view partitions) {
  // The loops go over partitions, not disks, so a disk with two matching partitions is handled
  // twice in each.
  return JoinStatements({
      "$dynamic = " + std::string(partitions),
      "foreach ($part in $dynamic) { $DiskNumber = $part.DiskIndex; " +
          Diskpart({"attribute disk clear readonly", "online disk"}) + " }",
      "foreach ($part in $dynamic) { $DiskNumber = $part.DiskIndex; " + Diskpart({"import"}) + " }",
  });
}

std::string CmdletScript() {
  // "clean" wipes the disk's partition information, so it stays behind the RAW test; a disk with a
  // partition style never reaches it.
  return JoinStatements({
      kDiskpartFunction,
      "foreach ($disk in @(Get-Disk)) { $DiskNumber = $disk.Number; "
      "if ($disk.OperationalStatus -eq 'offline') { " +
          Diskpart({"attribute disk clear readonly", "online disk"}) +
          " }; if ($disk.PartitionStyle -eq 'RAW') { " +
          Diskpart({"clean", "convert gpt", "create partition primary", "format quick", "assign"}) + " } }",
      DynamicDisks(
          "@(Get-WmiObject -Class Win32_DiskPartition | Where-Object { $_.Type -like '*Logical Disk Manager*' })"),
  });
}

// No clean and no GPT conversion on this family.
std::string WmiScript() {
  // There is no offline test here: every disk gets the online commands, and only one reporting
  // zero partitions is formatted.
  return JoinStatements({
      kDiskpartFunction,
      "foreach ($disk in @(Get-WmiObject -Class win32_diskdrive)) { $DiskNumber = $disk.Index; " +
          Diskpart({"attribute disk clear readonly", "online disk"}) + "; if ($disk.Partitions -eq 0) { " +
          Diskpart({"create partition primary", "format quick", "assign"}) + " } }",
      DynamicDisks("@(Get-WmiObject -Class Win32_DiskPartition -Filter \"Type='Logical Disk Manager'\")"),
  });
}

}  // namespace

Error Plugin_Main_ConfigDisk::Execute() {
  const bool win7 = config::globalCfg.Version.find("win7") != std::string::npos;
  return RunNetworkScript(win7 ? WmiScript() : CmdletScript(), false);
}

}  // namespace brivel::plugin

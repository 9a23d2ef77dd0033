// The PowerShell pieces the network plugins share: the adapter lookup by
// MAC, statement joining, and running a script with its output logged.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::plugin {

// How the adapter scripts see the adapters of the running guest.
struct AdapterVariant {
  std::string_view adapters;  // expression: the adapters the scripts may touch
  std::string_view mac;       // expression: MAC of $adapter, ":"-separated
  std::string_view index;     // expression: interface index of $adapter
};

// WMI on the "win7" family, where only paravirtual ("netkvm") adapters are
// ever touched; the adapter cmdlets otherwise. Cannot fail.
const AdapterVariant& CurrentAdapterVariant();

// PowerShell statements that set $index to the first adapter whose MAC
// equals $mac_addr in any case, and report it; when none does, they report
// that and end the script with false. Cannot fail.
std::string FindAdapterByMac(const AdapterVariant& variant);

// `$<name> = "<value>"`; the value must have passed its form. Cannot fail.
std::string AssignString(std::string_view name, std::string_view value);

// One script line of PowerShell statements joined with "; ", so that the
// script is one command-line argument and one log line. Cannot fail.
std::string JoinStatements(std::initializer_list<std::string> statements);

// Runs `script` with PowerShell and logs "stdout:%s stderr:%s err:%v",
// preceded by "CmdLine=%s" when `log_script`. Returns PowerShell's error.
Error RunNetworkScript(const std::string& script, bool log_script);

}  // namespace brivel::plugin

// The driver world of an ISO environment for tests and the demo: a driver
// repository below the agent's program directory, the drivers installed in
// a guest, and what DISM and signtool print, shaped like the real tools.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_machine.h"

namespace brivel::testing {

// The agent's program directory in an ISO environment.
inline constexpr char kIsoProgramDir[] = "X:\\zorvik\\brivel";

// The packages of a repository and the file versions they carry ("a.b.c.d").
// An empty version leaves the package's .sys files out (its INF files stay).
struct DriverRepository {
  std::string driver_dir = "win10";
  std::string arch = "amd64";
  std::string kvm = "100.85.104.21400";      // viostor netkvm pvpanic vioser balloon
  std::string kvm_pre = "100.85.104.20800";  // the same five
  std::string nvme = "1.2.0.300";            // zornvme
  std::string nvme_pre = "1.2.0.200";        // zornvme
  std::string qet = "100.90.0.5000";         // viostor netkvm
  std::string util = "1.0.0.7";              // drv: ZorWinUtilDrv.sys
  bool kvm_fwcfg = true;                     // kvm holds fwcfg.inf too (fwcfg always does)
  // "<package>/<file>" -> version for that one file; "" leaves it out.
  std::map<std::string, std::string> overrides;
};

// The five virtio driver names, in the order the agent examines them.
extern const std::vector<std::string> kVirtioDriverNames;

// Writes every package of `repo` below `program_dir`: .sys files as driver
// images with their versions, an INF file beside each.
void WriteDriverRepository(const TestMachine& machine, const DriverRepository& repo,
                           const std::string& program_dir = kIsoProgramDir);

// "<program_dir>/<package>/<driver_dir>/<arch>", as the agent writes it.
std::string DriverPackageDir(const DriverRepository& repo, const std::string& package,
                             const std::string& program_dir = kIsoProgramDir);

// "<drive>:\Windows\System32\drivers\<file>".
std::string GuestDriverPath(char drive, const std::string& file);

// Installs driver images in the guest: name without ".sys" -> version.
void WriteGuestDrivers(const TestMachine& machine, char drive, const std::map<std::string, std::string>& versions);

// The five virtio drivers of the guest, all at `version`.
void WriteGuestVirtio(const TestMachine& machine, char drive, const std::string& version);

// An ISO environment on X: (its SYSTEM hive says isoMode 1; cmd.exe and
// dism.exe stand-ins in its System32; a serial console, the file "com1" of
// the machine directory) running the agent from kIsoProgramDir, with a
// guest Windows on `guest` whose SYSTEM hive is written from
// `guest_system_hive`.
void MakeIsoDriverMachine(TestMachine& machine, const std::string& guest_system_hive, char guest = 'c');

// A signtool.exe stand-in in the agent's program directory.
void InstallSigntool(const TestMachine& machine, const std::string& program_dir = kIsoProgramDir);

// What "dism /image:c:\ /get-drivers" prints for these (published name,
// original file name) packages; none prints the header and the end line.
std::string DismDriverListing(const std::vector<std::pair<std::string, std::string>>& packages);
// The text of a DISM run that succeeded.
std::string DismSuccess();
// The text of a failing DISM run ("Error: <code>" and the reason).
std::string DismFailure(int code, const std::string& reason);

// "signtool verify /v" of a file signed by `signer`, and of an unsigned file.
std::string SigntoolSigned(const std::string& file, const std::string& signer);
std::string SigntoolUnsigned(const std::string& file);

}  // namespace brivel::testing

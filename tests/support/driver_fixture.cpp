/*
 * Builds the driver files and tool output that driver tests work on. One group of functions writes
 * driver packages, installed guest drivers and a two-drive machine, with x as the running system
 * and the guest as a second Windows tree. The other group only returns text in the form dism and
 * signtool print, and touches no machine. Package and guest writers share kVirtioDriverNames, so
 * both sides agree on which drivers exist.
 */
#include "tests/support/driver_fixture.h"

#include <fstream>

#include "tests/support/hives.h"
#include "tests/support/pe_files.h"
#include "tests/support/standins.h"

namespace brivel::testing {
namespace {

const char kDismHeader[] =
    "Deployment Image Servicing and Management tool\r\n"
    "Version: 10.0.17763.1\r\n"
    "\r\n";

// Only the class and the .sys name vary. The INF carries no driver version, so a version can be
// told only from the .sys file beside it.
std::string Inf(const std::string& klass, const std::string& sys) {
  return "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=" + klass + "\r\nProvider=%Maker%\r\n\r\n[SourceDisksFiles]\r\n" +
         sys + " = 1\r\n";
}

// One package: each driver's image (unless its version is empty) and INF.
void WritePackage(const TestMachine& machine, const DriverRepository& repo, const std::string& program_dir,
                  const std::string& package, const std::vector<std::string>& drivers, const std::string& version) {
  // With program directory P and package kvm this gives P\kvm\<driver_dir>\<arch>\, and the
  // closing backslash lets file names be appended directly.
  std::string dir = program_dir + "\\" + package + "\\" + repo.driver_dir + "\\" + repo.arch + "\\";
  for (const auto& name : drivers) {
    std::string sys = name + ".sys";
    // Overrides are keyed by package and file, as in "kvm/viostor.sys", so the same driver in
    // kvm_pre or qet keeps its package's version.
    auto it = repo.overrides.find(package + "/" + sys);
    std::string v = it != repo.overrides.end() ? it->second : version;
    // An empty version leaves out the image but not the INF, which gives a package with a missing
    // .sys. An empty override does this for a single driver, and a non-empty one adds a single
    // image to a package whose version is empty.
    if (!v.empty()) WriteDriverFile(machine, dir + sys, v);
    if (name != "ZorWinUtilDrv") machine.WriteFile(dir + name + ".inf", Inf("System", sys));
  }
}

}  // namespace

// A name added here appears in the kvm and kvm_pre packages and in each guest filled by
// WriteGuestVirtio; the qet package has its own shorter list.
const std::vector<std::string> kVirtioDriverNames = {"viostor", "netkvm", "pvpanic", "vioser", "balloon"};

void WriteDriverRepository(const TestMachine& machine, const DriverRepository& repo, const std::string& program_dir) {
  WritePackage(machine, repo, program_dir, "kvm", kVirtioDriverNames, repo.kvm);
  WritePackage(machine, repo, program_dir, "kvm_pre", kVirtioDriverNames, repo.kvm_pre);
  WritePackage(machine, repo, program_dir, "nvme", {"zornvme"}, repo.nvme);
  WritePackage(machine, repo, program_dir, "nvme_pre", {"zornvme"}, repo.nvme_pre);
  WritePackage(machine, repo, program_dir, "qet", {"viostor", "netkvm"}, repo.qet);
  WritePackage(machine, repo, program_dir, "drv", {"ZorWinUtilDrv"}, repo.util);
  // The fwcfg package has no version of its own and follows repo.kvm, so an empty kvm version also
  // removes fwcfg.sys.
  WritePackage(machine, repo, program_dir, "fwcfg", {"fwcfg"}, repo.kvm);
  // Adds just the INF to the kvm package, without an image next to it. The separate fwcfg package
  // is written either way.
  if (repo.kvm_fwcfg) {
    std::string kvm = program_dir + "\\kvm\\" + repo.driver_dir + "\\" + repo.arch + "\\";
    machine.WriteFile(kvm + "fwcfg.inf", Inf("System", "fwcfg.sys"));
  }
}

// Joins with forward slashes and adds no closing separator, unlike the directory string in
// WritePackage, so callers must add one before a file name.
std::string DriverPackageDir(const DriverRepository& repo, const std::string& package, const std::string& program_dir) {
  return program_dir + "/" + package + "/" + repo.driver_dir + "/" + repo.arch;
}

std::string GuestDriverPath(char drive, const std::string& file) {
  return std::string(1, drive) + ":\\Windows\\System32\\drivers\\" + file;
}

// Keys are names without extension: {"netkvm", "1.2"} for drive c writes
// c:\Windows\System32\drivers\netkvm.sys. An empty version is not skipped here as it is in
// WritePackage.
void WriteGuestDrivers(const TestMachine& machine, char drive, const std::map<std::string, std::string>& versions) {
  for (const auto& [name, version] : versions) WriteDriverFile(machine, GuestDriverPath(drive, name + ".sys"), version);
}

void WriteGuestVirtio(const TestMachine& machine, char drive, const std::string& version) {
  for (const auto& name : kVirtioDriverNames) WriteDriverFile(machine, GuestDriverPath(drive, name + ".sys"), version);
}

// Tools, agent path and the isoMode value belong to x, while guest_system_hive goes to the guest
// drive alone. The guest must therefore be a letter other than x, or its hive would be written
// over the one holding isoMode.
void MakeIsoDriverMachine(TestMachine& machine, const std::string& guest_system_hive, char guest) {
  machine.AddWindowsTree('x');
  WriteHive(machine, HivePath('x', "SYSTEM"), std::string(kBasicSystemHive) + "[]\n\"isoMode\"=dword:00000001\n");
  machine.settings()["systemDrive"] = "x";
  machine.settings()["agentPath"] = std::string(kIsoProgramDir) + "\\brivel_new.exe";
  machine.settings()["serialPort"] = "com1";
  // Opening the stream is enough to create the empty file, which has the name given in serialPort.
  std::ofstream(machine.root() + "/com1").flush();
  InstallStandins(machine, {"cmd.exe", "dism.exe"}, 'x');
  machine.AddWindowsTree(guest);
  machine.WriteFile(std::string(1, guest) + ":\\Windows\\System32\\drivers\\null.sys", "");
  WriteHive(machine, HivePath(guest, "SYSTEM"), guest_system_hive);
  // Puts the settings above on disk. A test that changes them later must save again, unless it
  // starts its program through RunAgent, which saves first.
  machine.Save();
}

void InstallSigntool(const TestMachine& machine, const std::string& program_dir) {
  InstallStandinAt(machine, program_dir + "\\signtool.exe");
}

// Each pair is the published name, then the original one, such as {"oem0.inf", "viostor.inf"}.
// Class, date and version are the same for each package, so entries differ only by their names. An
// empty list drops the listing headings too and leaves the header, the image version and the
// success line.
std::string DismDriverListing(const std::vector<std::pair<std::string, std::string>>& packages) {
  std::string out = std::string(kDismHeader) + "Image Version: 10.0.17763.1\r\n\r\n";
  if (!packages.empty()) {
    out += "Obtaining list of 3rd party drivers from the driver store...\r\n\r\nDriver packages listing:\r\n\r\n";
    for (const auto& [published, original] : packages) {
      out += "Published Name : " + published + "\r\nOriginal File Name : " + original +
             "\r\nInbox : No\r\nClass Name : SCSIAdapter\r\nProvider Name : Example Provider, Inc.\r\n"
             "Date : 8/30/2019\r\nVersion : 100.77.104.17100\r\n\r\n";
    }
  }
  return out + "The operation completed successfully.\r\n";
}

std::string DismSuccess() {
  return std::string(kDismHeader) + "Image Version: 10.0.17763.1\r\n\r\n" +
         "Searching for driver packages to install...\r\nFound 1 driver package(s) to install.\r\n"
         "Installing 1 of 1 - ok\r\nThe driver package was successfully installed.\r\n"
         "The operation completed successfully.\r\n";
}

// The code is printed in decimal, so 50 gives "Error: 50". Unlike DismSuccess, the text has no
// image version and no closing success line. Only text is returned; an exit code has to be
// arranged separately.
std::string DismFailure(int code, const std::string& reason) {
  return std::string(kDismHeader) + "\r\nError: " + std::to_string(code) + "\r\n\r\n" + reason +
         "\r\n\r\nThe DISM log file can be found at X:\\windows\\Logs\\DISM\\dism.log\r\n";
}

// The signer is named only in the third and deepest "Issued to" entry, after the root and the
// intermediate authority, so code that takes the first entry would read the root's name. The
// catalog line names viostor.cat whatever file is passed.
std::string SigntoolSigned(const std::string& file, const std::string& signer) {
  return "Verifying: " + file +
         "\r\n\r\nSignature Index: 0 (Primary Signature)\r\n"
         "Hash of file (sha1): 2F1C0A9C3B6E4D8E7F60123456789ABCDEF01234\r\n\r\n"
         "Signing Certificate Chain:\r\n"
         "    Issued to: Example Root Certification Authority\r\n"
         "    Issued by: Example Root Certification Authority\r\n"
         "    Expires:   Sun Jan 01 00:00:00 2040\r\n"
         "    SHA1 hash: 00112233445566778899AABBCCDDEEFF00112233\r\n\r\n"
         "        Issued to: Example Code Signing CA\r\n"
         "        Issued by: Example Root Certification Authority\r\n"
         "        Expires:   Mon Jan 01 00:00:00 2035\r\n"
         "        SHA1 hash: 112233445566778899AABBCCDDEEFF0011223344\r\n\r\n"
         "            Issued to: " +
         signer +
         "\r\n            Issued by: Example Code Signing CA\r\n"
         "            Expires:   Tue Jan 01 00:00:00 2030\r\n"
         "            SHA1 hash: 2233445566778899AABBCCDDEEFF001122334455\r\n\r\n"
         "File is signed in catalog: c:\\Windows\\System32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\"
         "viostor.cat\r\n\r\nSuccessfully verified: " +
         file + "\r\n\r\nNumber of files successfully Verified: 1\r\nNumber of warnings: 0\r\nNumber of errors: 0\r\n";
}

// Has no certificate chain, and the closing counts are the reverse of the signed case: 0 verified
// and 1 error.
std::string SigntoolUnsigned(const std::string& file) {
  return "Verifying: " + file +
         "\r\nSignTool Error: No signature found.\r\n\r\n"
         "Number of files successfully Verified: 0\r\nNumber of warnings: 0\r\nNumber of errors: 1\r\n";
}

}  // namespace brivel::testing

/*
 * Sets up a machine with two Windows trees, x as the running system and c as the guest, and reads
 * the guest's log back from kProg on c. The text overload of LogMessages does the matching; the
 * machine overload feeds it what GuestLog returns.
 */
#include "tests/support/iso_guest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/hives.h"
#include "tests/support/paths.h"
#include "tests/support/standins.h"

using brivel::testing::kProg;

namespace fs = std::filesystem;

namespace brivel::testing {

void MakeIsoMachine(TestMachine& machine, const std::vector<std::string>& tools, const std::string& guest_system) {
  machine.AddWindowsTree('x');
  WriteHive(machine, HivePath('x', "SYSTEM"), std::string(kBasicSystemHive) + "[]\n\"isoMode\"=dword:00000001\n");
  machine.settings()["systemDrive"] = "x";
  machine.settings()["serialPort"] = "com1";
  std::ofstream(machine.root() + "/com1").flush();
  InstallStandins(machine, tools, 'x');
  machine.AddWindowsTree('c');
  WriteHive(machine, HivePath('c', "SYSTEM"), guest_system);
}

std::string GuestLog(const TestMachine& machine) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error_code overload a missing log directory gives an empty loop, and so an empty
  // string, instead of an exception.
  for (const auto& e : fs::directory_iterator(machine.Host(kProg + "\\log"), ec))
    files.push_back(e.path().string());
  // Directory iteration has no fixed order.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += ReadHostFile(f);
  return all;
}

std::vector<std::string> LogMessages(const TestMachine& machine, const std::string& level) {
  return LogMessages(GuestLog(machine), level);
}

std::vector<std::string> LogMessages(const std::string& log, const std::string& level) {
  // For level "error" the tag is "][error] ", so the bracket that closes the preceding field must
  // be there too.
  const std::string tag = "][" + level + "] ";
  std::vector<std::string> out;
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    size_t start = at + tag.size();
    size_t end = log.find("\r\n", start);
    // A last record without CRLF runs to the end of the text.
    out.push_back(log.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return out;
}

}  // namespace brivel::testing

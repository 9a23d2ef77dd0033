/*
 * Builds PE images with pegen and writes their bytes into a test machine; WriteDriverFile fills in
 * the options and leaves the writing to WritePeFile.
 */
#include "tests/support/pe_files.h"

#include <stdexcept>

namespace brivel::testing {

void WritePeFile(const TestMachine& machine, const std::string& windows_path, const pegen::PeOptions& options) {
  pegen::PeImage image = pegen::BuildPe(options);
  machine.WriteFile(windows_path, std::string(image.bytes.begin(), image.bytes.end()));
}

void WriteDriverFile(const TestMachine& machine, const std::string& windows_path, const std::string& version) {
  auto parsed = pegen::ParseVersion(version);
  // Checked before anything is written, so a malformed version throws and leaves no file.
  if (!parsed) throw std::invalid_argument("not a version: " + version);
  pegen::PeOptions options;
  options.kind = pegen::Kind::kDriver;
  options.file_version = parsed;
  WritePeFile(machine, windows_path, options);
}

}  // namespace brivel::testing

// An emulated Windows machine in a fresh temporary directory, for tests.
// Removed with everything in it when the object goes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace brivel::testing {

class TestMachine {
 public:
  // Creates the directory with drive c and an empty machine.json.
  TestMachine();
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  const std::string& root() const { return root_; }
  // machine.json as an object; Save() writes it.
  nlohmann::json& settings() { return settings_; }
  void Save() const;

  // Creates drive `letter` (lower or upper case).
  void AddDrive(char letter) const;
  // Host path of a Windows path ("C:\x\y" -> root/drives/c/x/y), case kept.
  std::string Host(const std::string& windows_path) const;
  // Writes a file given by its Windows path, creating parents.
  void WriteFile(const std::string& windows_path, const std::string& content) const;
  std::string ReadFile(const std::string& windows_path) const;
  bool Exists(const std::string& windows_path) const;
  // A Windows installation on `letter`: Windows, Windows\System32 with its
  // config folder, and Program Files.
  void AddWindowsTree(char letter) const;

  // Saves machine.json and makes this the machine of the test process.
  void Activate() const;

 private:
  std::string root_;
  nlohmann::json settings_ = nlohmann::json::object();
};

// Reads a whole host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);

}  // namespace brivel::testing

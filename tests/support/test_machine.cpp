/*
 * Keeps an emulated machine as a directory tree: machine.json for the settings and drives/<letter>
 * for each drive. File methods go through Host, which translates Windows paths. Changes to
 * settings() stay in memory until Save or Activate writes them.
 */
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/machine.h"

namespace fs = std::filesystem;

namespace brivel::testing {

TestMachine::TestMachine() {
  std::string tmpl = (fs::temp_directory_path() / "brivel-machine-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
  char* dir = mkdtemp(tmpl.data());
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = dir;
  AddDrive('c');
  Save();
}

TestMachine::~TestMachine() {
  // The error_code overloads report failures without throwing, which a destructor must not do.
  std::error_code ec;
  // Read-only files and directories must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

void TestMachine::Save() const {
  std::ofstream(root_ + "/machine.json") << settings_.dump(2);
}

void TestMachine::AddDrive(char letter) const {
  fs::create_directories(root_ + "/drives/" + static_cast<char>(std::tolower(letter)));
}

std::string TestMachine::Host(const std::string& windows_path) const {
  // Only the drive letter is lowered, to match the directory AddDrive makes. The path needs at
  // least two characters, or at() or substr() throws.
  std::string out = root_ + "/drives/" + static_cast<char>(std::tolower(windows_path.at(0)));
  std::string rest = windows_path.substr(2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  // "C:x" has no separator after the colon and becomes drives/c/x.
  if (!rest.empty() && rest[0] != '/') out += "/";
  return out + rest;
}

void TestMachine::WriteFile(const std::string& windows_path, const std::string& content) const {
  std::string host = Host(windows_path);
  fs::create_directories(fs::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << content;
}

std::string TestMachine::ReadFile(const std::string& windows_path) const {
  return ReadHostFile(Host(windows_path));
}

bool TestMachine::Exists(const std::string& windows_path) const { return fs::exists(Host(windows_path)); }

void TestMachine::AddWindowsTree(char letter) const {
  std::string l(1, letter);
  AddDrive(letter);
  fs::create_directories(Host(l + ":\\Windows\\System32\\config"));
  fs::create_directories(Host(l + ":\\Program Files"));
}

void TestMachine::Activate() const {
  // Saved first, so that machine.json holds the current settings when the machine is switched to
  // this root.
  Save();
  auto err = platform::posix::Machine::UseForTesting(root_);
  if (err) throw std::runtime_error(err.message());
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace brivel::testing

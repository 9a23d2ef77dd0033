#include "tests/win32/win32_test_util.h"

#include <windows.h>

#include <atomic>

#include "platform/files.h"
#include "platform/system_info.h"

namespace brivel::win32_test {
namespace {

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

void RemoveTree(const std::string& path) {
  auto entries = platform::ListDirectory(path);
  if (entries.ok()) {
    for (const auto& e : entries.value()) {
      std::string child = path + "\\" + e.name;
      if (e.is_directory) {
        RemoveTree(child);
      } else {
        (void)platform::SetFileAttributes(child, platform::kAttrNormal);
        (void)platform::RemoveFile(child);
      }
    }
  }
  (void)platform::RemoveDirectory(path);
}

}  // namespace

void ScratchDir::SetUp() {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  ASSERT_GT(n, 0u);
  std::string base = Narrow(tmp);
  if (!base.empty() && base.back() == '\\') base.pop_back();
  dir_ = base + "\\brivel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  ASSERT_TRUE(platform::CreateDirectories(dir_).ok()) << dir_;
}

void ScratchDir::TearDown() {
  if (!dir_.empty()) RemoveTree(dir_);
}

std::string ChildPath() { return platform::ProgramDirectory() + "\\" + BRIVEL_WIN32_CHILD; }

std::string AgentPath() {
  std::string path = std::string("Z:") + BRIVEL_AGENT_HOST_PATH;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void WriteTestFile(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  CloseHandle(h);
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace brivel::win32_test

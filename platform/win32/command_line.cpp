/*
 * Splits the process's UTF-16 command line into arguments and converts each to UTF-8; argv is used
 * only when that split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text_encoding.h"

namespace brivel::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) {
    std::wstring w(wide[i]);
    args.push_back(Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  // One allocation holds the pointers and their strings, freed once.
  LocalFree(wide);
  return args;
}

}  // namespace brivel::platform
